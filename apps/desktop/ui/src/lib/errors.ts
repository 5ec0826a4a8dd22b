const fallback = "Something went wrong.";

/**
 * The text a screen shows for a rejected call: the shell's plain-text refusal as it is, a
 * command error's message, or a fixed sentence for anything else.
 */
export function errorMessage(error: unknown): string {
  if (typeof error === "string") return error;
  if (typeof error === "object" && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string" && message !== "") return message;
  }
  return fallback;
}

/** Whether a rejection is a command error with that code. */
export function hasErrorCode(error: unknown, code: string): boolean {
  return typeof error === "object" && error !== null && (error as { code?: unknown }).code === code;
}
