// The alerts and the notification controller as the panel root uses them.
import { useCallback, useEffect, useRef, useSyncExternalStore } from "react";
import { use_localizer } from "../i18n/use_language";
import { DismissalStore } from "./dismissals";
import { NotificationController, type ControllerInputs, type ControllerView } from "./notification_controller";
import type { NotificationPreferences } from "../settings/record";
import { usage_alerts, type AlertInputs, type UsageAlert } from "./usage_alerts";

let page_dismissals: DismissalStore | undefined;

/** The page's one dismissal list. */
function dismissal_store(): DismissalStore {
  page_dismissals ??= new DismissalStore();
  return page_dismissals;
}

export interface UsageAlerts {
  alerts: UsageAlert[];
  dismiss(key: string): void;
}

/** The alerts not dismissed; call once per render. */
export function use_usage_alerts(inputs: Omit<AlertInputs, "dismissed">): UsageAlerts {
  const store = dismissal_store();
  const dismissed = useSyncExternalStore(
    (listener) => store.subscribe(listener),
    () => store.list(),
  );
  useEffect(() => store.watch_other_pages(), [store]);
  const localizer = use_localizer();
  const dismiss = useCallback((key: string) => store.dismiss(key), [store]);
  return { alerts: usage_alerts({ ...inputs, dismissed }, localizer), dismiss };
}

export interface NotificationControls extends ControllerView {
  recheck(): void;
  toggle(on: boolean): Promise<void>;
  readPermission(): Promise<void>;
  clearHistory(): Promise<boolean>;
  openSettings(): Promise<void>;
  change(partial: Partial<NotificationPreferences>): boolean;
}

/** The panel's notification controller; call once per render with this render's inputs. */
export function use_notification_controller(inputs: ControllerInputs): NotificationControls {
  const ref = useRef<NotificationController | null>(null);
  if (ref.current === null) ref.current = new NotificationController();
  const controller = ref.current;
  const view = useSyncExternalStore(
    (listener) => controller.subscribe(listener),
    () => controller.view(),
  );
  useEffect(() => controller.update(inputs));
  useEffect(() => {
    controller.start();
    return () => controller.stop();
  }, [controller]);
  return {
    ...view,
    recheck: () => controller.recheck(),
    toggle: (on) => controller.toggle(on),
    readPermission: () => controller.read_permission(),
    clearHistory: () => controller.clear_history(),
    openSettings: () => controller.open_settings(),
    change: (partial) => controller.change(partial),
  };
}
