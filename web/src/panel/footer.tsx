// The footer: the version button with the options menu, and the next-update button.
import { Fragment, useEffect, useRef, type KeyboardEvent } from "react";
import { use_localizer } from "../i18n/use_language";
import { productName, productVersion } from "../product";
import { Icon, type IconName } from "../ui/icons";

export interface MenuItem {
  key: string;
  icon: IconName;
  label: string;
  run(): void;
  /** Drawn after a separator. */
  separated?: boolean;
}

export interface FooterProps {
  menu_open: boolean;
  set_menu_open(open: boolean): void;
  items: readonly MenuItem[];
  next_minutes: number;
  status: string;
  loading: boolean;
  refresh_all(): void;
}

/** The focus target of a menu key: the next or previous item round the ends, or the first or last. */
export function menu_focus_index(key: string, current: number, count: number): number | undefined {
  if (count === 0) return undefined;
  switch (key) {
    case "ArrowDown":
      return current < 0 ? 0 : (current + 1) % count;
    case "ArrowUp":
      return current < 0 ? count - 1 : (current - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return undefined;
  }
}

export function PanelFooter(props: FooterProps) {
  const loc = use_localizer();
  const { menu_open, set_menu_open } = props;
  const toggle = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);

  const menu_items = () => [...(menu.current?.querySelectorAll<HTMLButtonElement>('[role="menuitem"]') ?? [])];

  useEffect(() => {
    if (!menu_open) return;
    menu_items()[0]?.focus();
    const on_press = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (target !== null && (menu.current?.contains(target) || toggle.current?.contains(target))) return;
      set_menu_open(false);
    };
    document.addEventListener("pointerdown", on_press);
    return () => document.removeEventListener("pointerdown", on_press);
  }, [menu_open, set_menu_open]);

  const on_key = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape") {
      event.preventDefault();
      set_menu_open(false);
      toggle.current?.focus();
      return;
    }
    const items = menu_items();
    const index = menu_focus_index(event.key, items.indexOf(document.activeElement as HTMLButtonElement), items.length);
    if (index === undefined) return;
    event.preventDefault();
    items[index]?.focus();
  };

  return (
    <>
      <button
        ref={toggle}
        type="button"
        className="quick-footer-version"
        aria-label={loc.t("panel.footer.options", productVersion)}
        title={loc.t("panel.footer.optionsTitle")}
        aria-haspopup="menu"
        aria-expanded={menu_open}
        aria-controls={menu_open ? "quick-options" : undefined}
        onClick={() => set_menu_open(!menu_open)}
      >
        <span dir="ltr">{`${productName} ${productVersion}`}</span>
        <Icon name="chevron" size={12} />
      </button>
      {menu_open && (
        <div ref={menu} id="quick-options" className="quick-options" role="menu" aria-label={loc.t("panel.menu.label")} onKeyDown={on_key}>
          {props.items.map((item) => (
            <Fragment key={item.key}>
              {item.separated === true && <div role="separator" />}
              <button type="button" role="menuitem" tabIndex={-1} onClick={item.run}>
                <Icon name={item.icon} size={16} />
                <span>{item.label}</span>
              </button>
            </Fragment>
          ))}
        </div>
      )}
      <button
        type="button"
        className="quick-footer-next"
        aria-label={loc.t("panel.footer.nextUpdateLabel", props.next_minutes)}
        title={loc.t("panel.footer.updateTitle", props.status)}
        disabled={props.loading}
        onClick={props.refresh_all}
      >
        {loc.t("panel.footer.nextUpdate", props.next_minutes)}
      </button>
    </>
  );
}
