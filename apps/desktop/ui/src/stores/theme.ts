import { useSyncExternalStore } from "react";
import { create } from "zustand";
import { readStored, storageKeys, writeStored } from "../lib/storage";

export type ThemePreference = "system" | "light" | "dark";
export type ResolvedTheme = "light" | "dark";

export function readThemePreference(): ThemePreference {
  const stored = readStored(storageKeys.theme);
  return stored === "system" || stored === "light" || stored === "dark" ? stored : "dark";
}

/** Puts the preference on the root element, where the style sheet picks the colours from. */
export function applyThemeAttribute(preference: ThemePreference): void {
  if (typeof document !== "undefined") document.documentElement.setAttribute("data-theme", preference);
}

export interface ThemeState {
  preference: ThemePreference;
  setPreference(preference: ThemePreference): void;
}

export const useThemeStore = create<ThemeState>()((set) => ({
  preference: readThemePreference(),
  setPreference(preference) {
    writeStored(storageKeys.theme, preference);
    applyThemeAttribute(preference);
    set({ preference });
  },
}));

const darkQuery = "(prefers-color-scheme: dark)";

function darkScheme(): MediaQueryList | undefined {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" ? window.matchMedia(darkQuery) : undefined;
}

function subscribeScheme(onChange: () => void): () => void {
  const query = darkScheme();
  if (!query) return () => undefined;
  query.addEventListener("change", onChange);
  return () => query.removeEventListener("change", onChange);
}

/** The theme in force: the preference, with "system" following the desktop's colour scheme. */
export function useResolvedTheme(): ResolvedTheme {
  const preference = useThemeStore((state) => state.preference);
  const systemDark = useSyncExternalStore(subscribeScheme, () => darkScheme()?.matches ?? false);
  if (preference !== "system") return preference;
  return systemDark ? "dark" : "light";
}
