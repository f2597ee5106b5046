// The panel's regions: the rail on the inline-start side, and a body of a scroll region (header
// and view) above a footer that never scrolls. The panel root fills them.
import type { ReactNode, RefObject } from "react";
import { t } from "../i18n/engine";

export interface PanelFrameProps {
  /** Top of the rail: the mark button. */
  rail_top: ReactNode;
  /** The rail's scrolling provider list. */
  rail_providers?: ReactNode;
  /** Between the provider list and the bottom group (the costs button). */
  rail_middle?: ReactNode;
  /** Pushed to the rail's bottom. */
  rail_bottom: ReactNode;
  header: ReactNode;
  /** The header has a plan badge (its refresh button becomes small and borderless). */
  header_has_plan?: boolean;
  footer: ReactNode;
  children?: ReactNode;
  scroll_ref?: RefObject<HTMLDivElement | null>;
}

export function PanelFrame(props: PanelFrameProps) {
  return (
    <div className="quick-shell" aria-label={t("panel.label")}>
      <nav className="quick-rail" aria-label={t("panel.navigation")}>
        {props.rail_top}
        <div className="quick-rail-providers">{props.rail_providers}</div>
        {props.rail_middle}
        <div className="quick-rail-bottom">{props.rail_bottom}</div>
      </nav>
      <div className="quick-body">
        <div className="quick-scroll" ref={props.scroll_ref} tabIndex={-1} aria-label={t("panel.content")}>
          <header className={props.header_has_plan ? "quick-header has-plan" : "quick-header"}>{props.header}</header>
          <div className="quick-content">{props.children}</div>
        </div>
        <footer className="quick-footer">{props.footer}</footer>
      </div>
    </div>
  );
}

export interface RailButtonProps {
  label: string;
  title?: string;
  active?: boolean;
  onClick?: () => void;
  className?: string;
  children: ReactNode;
}

export function RailButton({ label, title, active = false, onClick, className, children }: RailButtonProps) {
  const classes = ["rail-button", className, active ? "active" : undefined].filter(Boolean).join(" ");
  return (
    <button
      type="button"
      className={classes}
      aria-label={label}
      title={title ?? label}
      aria-current={active ? "page" : undefined}
      onClick={onClick}
    >
      {children}
    </button>
  );
}
