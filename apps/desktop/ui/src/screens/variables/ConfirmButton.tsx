import { type ReactNode, useEffect, useRef, useState } from "react";

export interface ConfirmButtonProps {
  /** Accessible name of the first button. */
  label: string;
  /** Accessible name of the "Confirm" button. */
  confirmLabel: string;
  onConfirm: () => void;
  children?: ReactNode;
  disabled?: boolean;
}

/** An inline two-step delete: the first click asks, "Confirm" does it, "Cancel" goes back. */
export function ConfirmButton({ label, confirmLabel, onConfirm, children = "Delete", disabled = false }: ConfirmButtonProps) {
  const [asking, setAsking] = useState(false);
  const confirm = useRef<HTMLButtonElement>(null);
  const first = useRef<HTMLButtonElement>(null);
  const returning = useRef(false);

  // Focus follows the buttons as they swap, so the keyboard never lands on the page's body.
  useEffect(() => {
    if (asking) confirm.current?.focus();
    else if (returning.current) first.current?.focus();
    returning.current = false;
  }, [asking]);

  const back = () => {
    returning.current = true;
    setAsking(false);
  };

  if (!asking) {
    return (
      <button ref={first} type="button" className="danger" aria-label={label} disabled={disabled} onClick={() => setAsking(true)}>
        {children}
      </button>
    );
  }
  return (
    <span className="confirm-button">
      <button
        ref={confirm}
        type="button"
        className="danger solid"
        aria-label={confirmLabel}
        onClick={() => {
          back();
          onConfirm();
        }}
      >
        Confirm
      </button>
      <button type="button" onClick={back}>
        Cancel
      </button>
    </span>
  );
}
