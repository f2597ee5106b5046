// The modal dialog: a native modal dialog element that opens when shown and closes when removed.
// A dismissible one closes on Escape, on its close button and on a click pressed and released
// outside its box; one that is not dismissible swallows Escape and opens again when anything
// else closes it.
import { useId, useLayoutEffect, useRef, type PointerEvent, type ReactNode } from "react";
import { t } from "../i18n/engine";
import { Icon } from "./icons";

export interface ModalDialogProps {
  title: ReactNode;
  dismissible?: boolean;
  /** Asked to remove the dialog (Escape, the close button, a click outside). */
  onClose?: () => void;
  children?: ReactNode;
  className?: string;
}

function outside(dialog: HTMLDialogElement, event: PointerEvent<HTMLDialogElement>): boolean {
  // Presses on the backdrop are delivered to the dialog element itself; anything inside it
  // (including a select list drawn over the edge) has a target of its own.
  if (event.target !== dialog) return false;
  const box = dialog.getBoundingClientRect();
  return event.clientX < box.left || event.clientX > box.right || event.clientY < box.top || event.clientY > box.bottom;
}

export function ModalDialog({ title, dismissible = true, onClose, children, className }: ModalDialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const title_id = useId();
  const latest = useRef({ dismissible, onClose });
  latest.current = { dismissible, onClose };
  const pressed_outside = useRef(false);

  useLayoutEffect(() => {
    const dialog = ref.current;
    if (dialog === null) return;
    let mounted = true;
    if (!dialog.open) dialog.showModal();
    const on_cancel = (event: Event) => {
      event.preventDefault();
      if (latest.current.dismissible) latest.current.onClose?.();
    };
    const on_close = () => {
      // A close event queued by an earlier close() can arrive after the dialog was shown again.
      if (!mounted || dialog.open) return;
      if (!latest.current.dismissible) {
        dialog.showModal();
      } else {
        latest.current.onClose?.();
      }
    };
    dialog.addEventListener("cancel", on_cancel);
    dialog.addEventListener("close", on_close);
    return () => {
      mounted = false;
      dialog.removeEventListener("cancel", on_cancel);
      dialog.removeEventListener("close", on_close);
      if (dialog.open) dialog.close();
    };
  }, []);

  return (
    <dialog
      ref={ref}
      className={className === undefined ? "app-dialog" : `app-dialog ${className}`}
      aria-labelledby={title_id}
      onPointerDown={(event) => {
        pressed_outside.current = ref.current !== null && outside(ref.current, event);
      }}
      onPointerUp={(event) => {
        const close = pressed_outside.current && ref.current !== null && outside(ref.current, event);
        pressed_outside.current = false;
        if (close && latest.current.dismissible) latest.current.onClose?.();
      }}
    >
      <div className="app-dialog-title">
        <h2 id={title_id}>{title}</h2>
        {dismissible && (
          <button type="button" className="icon-button" aria-label={t("connections.closeDialog")} onClick={() => onClose?.()}>
            <Icon name="close" />
          </button>
        )}
      </div>
      {children}
    </dialog>
  );
}
