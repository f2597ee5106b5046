// The reorder control of a list: each row carries `data-reorder-id`, each row's handle is dragged
// with the pointer (a drag counts once it moved 4 px; near the top or bottom of the scroll region
// the region scrolls) or moved with ArrowUp and ArrowDown while focused. A move saves the whole
// new list and the owner shows the status line.
import {
  useCallback,
  useEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type ReactElement,
  type PointerEvent,
  type RefObject,
} from "react";
import { t } from "../../i18n/engine";
import { Icon } from "../../ui/icons";

export const drag_threshold_px = 4;
export const scroll_edge_px = 35;
export const scroll_step_px = 10;

/** The list with `id` taken out and put in at the target's former index. */
export function move_to(ids: readonly string[], id: string, target_index: number): string[] {
  const list = ids.filter((member) => member !== id);
  list.splice(Math.max(0, Math.min(target_index, list.length)), 0, id);
  return list;
}

/** How far the scroll region moves for a pointer at `y` inside `top`..`bottom`. */
export function edge_scroll(y: number, top: number, bottom: number): number {
  if (y - top < scroll_edge_px) return -scroll_step_px;
  if (bottom - y < scroll_edge_px) return scroll_step_px;
  return 0;
}

interface Drag {
  id: string;
  pointer: number;
  start_x: number;
  start_y: number;
  x: number;
  y: number;
  moved: boolean;
  target?: string;
  frame?: number;
}

export interface ReorderOptions {
  ids: readonly string[];
  /** Stores the new order; false when that failed. */
  save(ids: string[]): boolean;
  name_of(id: string): string;
  /** The list element the rows belong to. */
  list: RefObject<HTMLElement | null>;
}

export interface Reorder {
  row(id: string): { "data-reorder-id": string; "data-dragging"?: ""; "data-drop"?: "before" | "after" };
  /** The drag handle of a row. */
  handle(id: string): ReactElement;
  /** The status line's text ("{name} moved to position {position} of {count}."). */
  status: string;
}

export function use_reorder({ ids, save, name_of, list }: ReorderOptions): Reorder {
  const [status, set_status] = useState("");
  const [dragging, set_dragging] = useState<{ id: string; target?: string } | undefined>(undefined);
  const drag = useRef<Drag | undefined>(undefined);
  const latest = useRef({ ids, save, name_of });
  latest.current = { ids, save, name_of };

  const move = useCallback((id: string, index: number) => {
    const { ids: current, save: store, name_of: name } = latest.current;
    const next = move_to(current, id, index);
    if (next.join("\n") === current.join("\n")) return;
    set_status(
      store(next) ? t("settings.reorder.moved", name(id), next.indexOf(id) + 1, next.length) : t("settings.reorder.failed"),
    );
  }, []);

  const find_target = useCallback(
    (state: Drag) => {
      const element = document.elementFromPoint(state.x, state.y)?.closest("[data-reorder-id]");
      const owner = list.current;
      const id = element instanceof HTMLElement && owner?.contains(element) ? element.dataset.reorderId : undefined;
      state.target = id !== undefined && id !== state.id ? id : undefined;
      set_dragging({ id: state.id, target: state.target });
    },
    [list],
  );

  const end = useCallback(() => {
    const state = drag.current;
    if (state?.frame !== undefined) cancelAnimationFrame(state.frame);
    drag.current = undefined;
    set_dragging(undefined);
  }, []);

  // Escape and the window losing focus end a drag without change.
  useEffect(() => {
    if (dragging === undefined) return;
    const on_key = (event: globalThis.KeyboardEvent) => {
      if (event.key === "Escape") end();
    };
    window.addEventListener("keydown", on_key);
    window.addEventListener("blur", end);
    return () => {
      window.removeEventListener("keydown", on_key);
      window.removeEventListener("blur", end);
    };
  }, [dragging, end]);

  useEffect(() => end, [end]);

  const scroll_frame = useCallback(() => {
    const state = drag.current;
    if (state === undefined) return;
    const region = list.current?.closest(".quick-scroll") ?? document.querySelector(".quick-scroll");
    if (region instanceof HTMLElement) {
      const box = region.getBoundingClientRect();
      const step = state.x >= box.left && state.x <= box.right ? edge_scroll(state.y, box.top, box.bottom) : 0;
      if (step !== 0) {
        region.scrollTop += step;
        find_target(state);
      }
    }
    state.frame = requestAnimationFrame(scroll_frame);
  }, [find_target, list]);

  const handle = useCallback(
    (id: string) => {
      const on_pointer_down = (event: PointerEvent<HTMLButtonElement>) => {
        if (event.button !== 0) return;
        event.currentTarget.setPointerCapture(event.pointerId);
        event.currentTarget.focus();
        drag.current = { id, pointer: event.pointerId, start_x: event.clientX, start_y: event.clientY, x: event.clientX, y: event.clientY, moved: false };
      };
      const on_pointer_move = (event: PointerEvent<HTMLButtonElement>) => {
        const state = drag.current;
        if (state === undefined || state.pointer !== event.pointerId) return;
        state.x = event.clientX;
        state.y = event.clientY;
        if (!state.moved && Math.hypot(state.x - state.start_x, state.y - state.start_y) >= drag_threshold_px) {
          state.moved = true;
          state.frame = requestAnimationFrame(scroll_frame);
        }
        if (state.moved) find_target(state);
      };
      const on_pointer_up = (event: PointerEvent<HTMLButtonElement>) => {
        const state = drag.current;
        if (state === undefined || state.pointer !== event.pointerId) return;
        const target = state.moved ? state.target : undefined;
        end();
        if (target !== undefined) move(state.id, latest.current.ids.indexOf(target));
      };
      const on_key_down = (event: KeyboardEvent<HTMLButtonElement>) => {
        if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
        event.preventDefault();
        const index = latest.current.ids.indexOf(id);
        const next = event.key === "ArrowUp" ? index - 1 : index + 1;
        if (index < 0 || next < 0 || next >= latest.current.ids.length) return;
        move(id, next);
      };
      return (
        <button
          type="button"
          className="icon-button reorder-handle"
          aria-label={t("settings.reorder.handle", latest.current.name_of(id))}
          aria-keyshortcuts="ArrowUp ArrowDown"
          title={t("settings.reorder.hint")}
          onPointerDown={on_pointer_down}
          onPointerMove={on_pointer_move}
          onPointerUp={on_pointer_up}
          onPointerCancel={end}
          onKeyDown={on_key_down}
        >
          <Icon name="drag" />
        </button>
      );
    },
    [end, find_target, move, scroll_frame],
  );

  const row = (id: string) => {
    const props: ReturnType<Reorder["row"]> = { "data-reorder-id": id };
    if (dragging?.id === id) props["data-dragging"] = "";
    if (dragging?.target === id) {
      props["data-drop"] = ids.indexOf(dragging.id) < ids.indexOf(id) ? "after" : "before";
    }
    return props;
  };

  return { row, handle, status };
}
