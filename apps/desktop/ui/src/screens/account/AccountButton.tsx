// The toolbar's last control: "Sign in" while nobody is signed in, else the user with a menu.
import { useEffect } from "react";
import { popupMenu } from "../../lib/menu";
import { selectSignedIn, useAuthStore } from "../../stores/auth";
import { accountLabel, accountTooltip } from "./accountRules";

export interface AccountButtonProps {
  onSignIn: () => void;
}

export function AccountButton({ onSignIn }: AccountButtonProps) {
  const status = useAuthStore((state) => state.status);
  const signedIn = useAuthStore(selectSignedIn);

  useEffect(() => {
    // A failed read is the auth store's error; the button then offers to sign in.
    void useAuthStore.getState().refresh();
  }, []);

  if (status === null) return null;
  if (!signedIn) {
    return (
      <button type="button" className="account-menu-button" onClick={onSignIn}>
        Sign in
      </button>
    );
  }

  const openMenu = (button: HTMLElement) => {
    const rect = button.getBoundingClientRect();
    // A menu that cannot be shown is passed over: the button stays, and so does the way to sign out.
    popupMenu(
      [
        { type: "item", label: status.user?.email ?? "", enabled: false },
        { type: "separator" },
        // A failed sign-out is the auth store's error.
        { type: "item", label: "Sign Out", run: () => void useAuthStore.getState().signOut() },
      ],
      { x: rect.left, y: rect.bottom },
    ).catch(() => undefined);
  };

  return (
    <button
      type="button"
      className="account-menu-button"
      title={accountTooltip(status)}
      onClick={(event) => openMenu(event.currentTarget)}
    >
      {accountLabel(status)}
    </button>
  );
}
