#!/bin/sh
# A stand-in browser for tests, used through BROWSER: it fetches the URL it is given and follows
# redirects, as a user's browser does with the sign-in page (which ends at the application's
# loopback listener). Test code, never shipped.
exec curl --silent --show-error --location --max-time 20 --output /dev/null "$1"
