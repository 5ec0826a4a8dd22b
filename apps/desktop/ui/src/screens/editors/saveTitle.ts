import { byPlatform } from "../../lib/platform";

/** The tooltip of a Save button: the word and the platform's shortcut. */
export const saveTitle = () => `Save (${byPlatform("⌘S", "Ctrl+S")})`;
