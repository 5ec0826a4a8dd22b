import { useResolvedTheme, useThemeStore } from "../../stores/theme";
import { MoonIcon, SunIcon } from "../frame/icons";

/** Flips between light and dark; never chooses "system". */
export function ThemeToggle() {
  const dark = useResolvedTheme() === "dark";
  const label = dark ? "Switch to light theme" : "Switch to dark theme";
  return (
    <button
      type="button"
      className="icon-button"
      aria-label={label}
      title={label}
      onClick={() => useThemeStore.getState().setPreference(dark ? "light" : "dark")}
    >
      {dark ? <SunIcon /> : <MoonIcon />}
    </button>
  );
}
