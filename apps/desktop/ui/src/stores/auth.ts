import { create } from "zustand";
import * as commands from "../lib/commands";
import { errorMessage } from "../lib/errors";
import type { AuthStatus } from "../lib/model";

export interface AuthData {
  /** Null until the first answer. */
  status: AuthStatus | null;
  /** True while a sign-in is in progress. */
  pending: boolean;
  error: string | null;
}

export interface AuthState extends AuthData {
  refresh(): Promise<void>;
  /** Stores the server URL and signs in through the browser; answers whether the user is signed in. */
  signIn(url: string): Promise<boolean>;
  signOut(): Promise<void>;
}

export const initialAuthData: AuthData = { status: null, pending: false, error: null };

export const useAuthStore = create<AuthState>()((set) => ({
  ...initialAuthData,

  async refresh() {
    try {
      const status = await commands.authStatus();
      set({ status, error: null });
    } catch (error) {
      set({ status: { loggedIn: false, user: null, offline: false }, error: errorMessage(error) });
    }
  },

  async signIn(url) {
    set({ pending: true, error: null });
    try {
      await commands.setServerSettings(url);
      const status = await commands.login();
      set({ status, pending: false });
      return status.loggedIn;
    } catch (error) {
      set({ pending: false, error: errorMessage(error) });
      return false;
    }
  },

  async signOut() {
    try {
      const status = await commands.logout();
      set({ status, error: null });
    } catch (error) {
      set({ error: errorMessage(error) });
    }
  },
}));

export const selectSignedIn = (state: AuthData) => state.status?.loggedIn ?? false;
export const selectIsAdmin = (state: AuthData) => state.status?.user?.isAdmin ?? false;
export const selectUserId = (state: AuthData) => state.status?.user?.id ?? null;

export const useSignedIn = () => useAuthStore(selectSignedIn);
export const useIsAdmin = () => useAuthStore(selectIsAdmin);
