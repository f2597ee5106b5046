// The page's one select control: a combobox button and a listbox placed below it (or above when
// there is more room there), inside the nearest dialog so that it shares the dialog's layer.
import {
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
} from "react";
import { createPortal } from "react-dom";
import { Icon } from "./icons";

export interface SelectOption {
  value: string | number;
  label: string;
  /** The language of the label, when it is not the page's. */
  lang?: string;
  disabled?: boolean;
}

export interface AppSelectProps {
  options: readonly SelectOption[];
  value: string | number | null | undefined;
  /** Receives the chosen option's value as text. */
  onChange: (value: string) => void;
  disabled?: boolean;
  id?: string;
  label?: string;
  labelledBy?: string;
  describedBy?: string;
  className?: string;
}

export const type_ahead_window_ms = 650;
const list_gap = 4;
const edge_margin = 8;
const max_list_height = 230;
const row_height = 32;

/** Where the list goes for a button at `box` in a window `height` high with `count` options. */
export function list_placement(box: Pick<DOMRect, "top" | "bottom">, height: number, count: number) {
  const below = height - box.bottom - edge_margin;
  const above = box.top - edge_margin;
  const wanted = Math.min(max_list_height, row_height * count);
  const up = below < wanted && above > below;
  return { up, max_height: Math.max(0, Math.min(max_list_height, up ? above : below)) };
}

/** The option type-ahead chooses: repeated presses of one letter cycle through the options that
 * start with it; other text finds the first option that starts with all of it, from `current` on. */
export function type_ahead_match(options: readonly SelectOption[], search: string, current: number): number {
  const text = search.toLocaleLowerCase();
  if (text === "" || options.length === 0) return -1;
  const same_letter = [...text].every((char) => char === text[0]);
  const prefix = same_letter ? text[0] : text;
  const start = same_letter ? current + 1 : Math.max(0, current);
  for (let step = 0; step < options.length; step += 1) {
    const index = (((start + step) % options.length) + options.length) % options.length;
    const option = options[index];
    if (!option.disabled && option.label.toLocaleLowerCase().startsWith(prefix)) return index;
  }
  return -1;
}

function step_enabled(options: readonly SelectOption[], from: number, direction: 1 | -1): number {
  for (let index = from + direction; index >= 0 && index < options.length; index += direction) {
    if (!options[index].disabled) return index;
  }
  return -1;
}

export function AppSelect({
  options,
  value,
  onChange,
  disabled = false,
  id,
  label,
  labelledBy,
  describedBy,
  className,
}: AppSelectProps) {
  const list_id = useId();
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const [open, set_open] = useState(false);
  const [active, set_active] = useState(-1);
  const [style, set_style] = useState<CSSProperties>({});
  const [host, set_host] = useState<Element | null>(null);
  const search = useRef({ text: "", at: -Infinity });

  const selected = options.findIndex((option) => String(option.value) === String(value ?? ""));
  const first_enabled = step_enabled(options, -1, 1);
  const has_enabled = first_enabled >= 0;

  const open_list = (make_active: number) => {
    set_host(button.current?.closest("dialog") ?? document.body);
    set_active(make_active);
    set_open(true);
  };
  const close_list = () => {
    set_open(false);
    set_active(-1);
  };
  const choose = (index: number) => {
    close_list();
    onChange(String(options[index].value));
  };

  useEffect(() => {
    if (disabled) close_list();
  }, [disabled]);

  useLayoutEffect(() => {
    if (!open) return;
    const place = () => {
      const target = button.current;
      if (target === null) return;
      const box = target.getBoundingClientRect();
      const { up, max_height } = list_placement(box, window.innerHeight, options.length);
      const rtl = getComputedStyle(target).direction === "rtl";
      set_style({
        position: "fixed",
        minWidth: box.width,
        maxHeight: max_height,
        ...(up ? { bottom: window.innerHeight - box.top + list_gap } : { top: box.bottom + list_gap }),
        ...(rtl ? { right: document.documentElement.clientWidth - box.right } : { left: box.left }),
      });
    };
    place();
    const on_scroll = (event: Event) => {
      if (event.target instanceof Node && list.current?.contains(event.target)) return;
      place();
    };
    const on_press = (event: PointerEvent) => {
      const target = event.target as Node;
      if (button.current?.contains(target) || list.current?.contains(target)) return;
      close_list();
    };
    window.addEventListener("resize", place);
    window.addEventListener("scroll", on_scroll, true);
    document.addEventListener("pointerdown", on_press, true);
    return () => {
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", on_scroll, true);
      document.removeEventListener("pointerdown", on_press, true);
    };
  }, [open, options.length]);

  useEffect(() => {
    if (!open || active < 0) return;
    list.current?.querySelector(`[data-index="${active}"]`)?.scrollIntoView({ block: "nearest" });
  }, [open, active]);

  const on_key_down = (event: KeyboardEvent<HTMLButtonElement>) => {
    const key = event.key;
    if (key === "Tab") {
      if (open) close_list();
      return;
    }
    if (key === "Escape") {
      if (!open) return;
      // Handled here, so an enclosing dialog stays open.
      event.preventDefault();
      event.stopPropagation();
      close_list();
      return;
    }
    if (!has_enabled || event.ctrlKey || event.metaKey) return;
    const current = open && active >= 0 ? active : selected;
    if (key === "Enter" || key === " ") {
      event.preventDefault();
      if (!open) open_list(selected >= 0 && !options[selected].disabled ? selected : first_enabled);
      else if (active >= 0) choose(active);
      return;
    }
    if (key === "ArrowDown" || key === "ArrowUp") {
      event.preventDefault();
      const direction = key === "ArrowDown" ? 1 : -1;
      const base = current >= 0 ? current : direction === 1 ? -1 : options.length;
      const next = step_enabled(options, base, direction);
      const target = next >= 0 ? next : current >= 0 && !options[current].disabled ? current : first_enabled;
      if (open) set_active(target);
      else open_list(target);
      return;
    }
    if (key === "Home" || key === "End") {
      event.preventDefault();
      const target = key === "Home" ? first_enabled : step_enabled(options, options.length, -1);
      if (open) set_active(target);
      else open_list(target);
      return;
    }
    if (key.length !== 1 || event.altKey) return;
    const now = performance.now();
    const typed = search.current;
    typed.text = now - typed.at < type_ahead_window_ms ? typed.text + key : key;
    typed.at = now;
    const found = type_ahead_match(options, typed.text, current);
    if (found < 0) return;
    event.preventDefault();
    if (open) set_active(found);
    else choose(found);
  };

  const shown = selected >= 0 ? options[selected] : undefined;
  return (
    <>
      <button
        ref={button}
        type="button"
        id={id}
        role="combobox"
        className={className === undefined ? "app-select" : `app-select ${className}`}
        aria-label={label}
        aria-labelledby={labelledBy}
        aria-describedby={describedBy}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? list_id : undefined}
        aria-activedescendant={open && active >= 0 ? `${list_id}-${active}` : undefined}
        disabled={disabled}
        onClick={() => (open ? close_list() : open_list(selected >= 0 && !options[selected].disabled ? selected : first_enabled))}
        onKeyDown={on_key_down}
        onKeyUp={(event) => {
          // Space would otherwise click the button once more on release.
          if (event.key === " ") event.preventDefault();
        }}
        onBlur={() => {
          if (open) close_list();
        }}
      >
        <span className="app-select-label" lang={shown?.lang}>
          {shown?.label ?? ""}
        </span>
        <Icon name="chevron" size={12} className="app-select-chevron" />
      </button>
      {open &&
        host !== null &&
        createPortal(
          <div
            ref={list}
            id={list_id}
            role="listbox"
            className="app-select-menu"
            aria-label={label}
            aria-labelledby={label === undefined ? labelledBy : undefined}
            style={style}
            // Keep the focus on the button while the pointer is in the list.
            onMouseDown={(event) => event.preventDefault()}
          >
            {options.map((option, index) => (
              <div
                key={`${String(option.value)}-${index}`}
                id={`${list_id}-${index}`}
                data-index={index}
                role="option"
                lang={option.lang}
                aria-selected={index === selected}
                aria-disabled={option.disabled ? true : undefined}
                className={index === active ? "app-select-option is-active" : "app-select-option"}
                onPointerMove={() => {
                  if (!option.disabled && index !== active) set_active(index);
                }}
                onClick={() => {
                  if (!option.disabled) choose(index);
                }}
              >
                {option.label}
              </div>
            ))}
          </div>,
          host,
        )}
    </>
  );
}
