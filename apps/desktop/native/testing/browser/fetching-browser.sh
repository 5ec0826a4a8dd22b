#!/bin/sh
# A stand-in browser for tests, used through BROWSER: it fetches the URL it is given and follows
# redirects, as a user's browser does with the sign-in page (which ends at the application's
# loopback listener). With QUORVANE_BROWSER_STATUS naming a file, it writes curl's exit status
# there when done, for a test that must know how the visit ended. Test code, never shipped.
curl --silent --show-error --location --max-time 30 --output /dev/null "$1"
status=$?
if [ -n "$QUORVANE_BROWSER_STATUS" ]; then
  # Written whole under another name first: the test waits for the file to appear.
  echo "$status" > "$QUORVANE_BROWSER_STATUS.part" && mv "$QUORVANE_BROWSER_STATUS.part" "$QUORVANE_BROWSER_STATUS"
fi
exit "$status"
