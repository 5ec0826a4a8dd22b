/**
 * The address a click on a rendered link may open in the system browser: an absolute http, https
 * or mailto URL. Relative links, "#" and every other scheme open nothing.
 */
export function externalLinkTarget(href: string | null): string | null {
  if (href === null) return null;
  let url: URL;
  try {
    url = new URL(href);
  } catch {
    return null;
  }
  return url.protocol === "http:" || url.protocol === "https:" || url.protocol === "mailto:" ? href : null;
}
