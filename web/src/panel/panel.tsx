// The panel's root: owns the view state and the clock, runs the schedulers, the local-discovery
// check, the alerts and notifications and the tray hand-off, and draws the frame around the
// current view with the alert lines above it.
import { useCallback, useContext, useEffect, useRef, useState } from "react";
import hostTable from "../../../data/hosts.json";
import { fresh_readings } from "../alerts/fresh_readings";
import { UsageAlertsSection } from "../alerts/usage_alerts_section";
import { use_notification_controller, use_usage_alerts } from "../alerts/use_alerts";
import { call_command, inside_shell } from "../commands/bridge_client";
import { active_language } from "../i18n/engine";
import { LanguageReadyContext, use_localizer } from "../i18n/use_language";
import { use_local_discovery } from "../pages/connections/local_discovery";
import { use_pending_connections } from "../pages/connections/pending_connections";
import { use_panel_shortcut } from "../pages/settings/use_panel_shortcut";
import { from_text, shown_text } from "../pages/shown";
import { account_label_text } from "../scheduler/connections";
import { use_additional_usage, use_core_usage } from "../scheduler/use_usage";
import { is_core_provider } from "../settings/record";
import type { SettingsUpdate } from "../settings/store";
import { use_settings, use_settings_store } from "../settings/use_settings";
import { use_tray_summary } from "../tray/use_tray_summary";
import { Icon } from "../ui/icons";
import { detail_accounts, result_of, shown_account } from "../views/detail";
import {
  additional_view_id,
  core_plan_chip,
  derive_connections,
  fallback_view,
  next_change_at,
  next_update_minutes,
  status_lines,
  status_text,
  timer_delay,
  toggle_fold_list,
  view_title,
} from "./derive";
import { PanelFooter, type MenuItem } from "./footer";
import { PanelContext, type CostRange, type PanelContextValue, type PanelDialog, type PanelView } from "../panel_context/panel_context";
import { PanelShell } from "./rail";
import { ViewContent } from "./views";
import { ConsentGate, needs_consent } from "../pages/connections/consent_gate";
import "./panel.css";

export const status_message_ms = 8_000;
const clock_interval_ms = 30_000;

const repository_address = (hostTable as Record<string, Record<string, string>>).tallyvane?.repository ?? "";

interface StatusMessage {
  text: string;
  serial: number;
}

/** The drawing clock: every 30 s while the page is visible, at once when it becomes visible or
 * the window gains focus, and at `next_change`. */
function use_clock(next_change: (now: number) => number | undefined): [number, (time: number) => void] {
  const [now, set_now] = useState(() => Date.now());
  useEffect(() => {
    let interval: ReturnType<typeof setInterval> | undefined;
    const tick = () => set_now(Date.now());
    const start = () => {
      interval ??= setInterval(tick, clock_interval_ms);
    };
    const stop = () => {
      if (interval !== undefined) clearInterval(interval);
      interval = undefined;
    };
    const on_visibility = () => {
      if (document.visibilityState === "hidden") return stop();
      tick();
      start();
    };
    if (document.visibilityState !== "hidden") start();
    document.addEventListener("visibilitychange", on_visibility);
    window.addEventListener("focus", tick);
    return () => {
      stop();
      document.removeEventListener("visibilitychange", on_visibility);
      window.removeEventListener("focus", tick);
    };
  }, []);
  const due = next_change(now);
  useEffect(() => {
    if (due === undefined) return;
    const timer = setTimeout(() => set_now(Date.now()), timer_delay(due, Date.now()));
    return () => clearTimeout(timer);
  }, [due]);
  return [now, set_now];
}

export function Panel() {
  const store = use_settings_store();
  const settings = use_settings();
  const language_ready = useContext(LanguageReadyContext);
  const loc = use_localizer();
  const in_shell = inside_shell();
  const demo = settings.demo;
  const [started_at] = useState(() => Date.now());
  const [last_manual_refresh, set_last_manual_refresh] = useState(started_at);

  const [view, set_view] = useState<PanelView>("overview");
  const [selected_account, set_selected_account] = useState("");
  const [cost_range, set_cost_range] = useState<CostRange>("Today");
  const [menu_open, set_menu_open] = useState(false);
  const [dialog, set_dialog] = useState<PanelDialog>("none");
  const [message, set_message] = useState<StatusMessage>({ text: "", serial: 0 });
  const scroll_ref = useRef<HTMLDivElement>(null);

  const set_status_message = useCallback((text: string) => set_message((old) => ({ text, serial: old.serial + 1 })), []);
  const clear_status = useCallback(() => set_message((old) => (old.text === "" ? old : { text: "", serial: old.serial + 1 })), []);

  useEffect(() => {
    if (message.text === "") return;
    const timer = setTimeout(clear_status, status_message_ms);
    return () => clearTimeout(timer);
  }, [message, clear_status]);

  useEffect(() => {
    store.set_status_sink({
      show: (message) => set_status_message(shown_text(from_text(message), active_language())),
      clear: clear_status,
    });
    return () => store.set_status_sink(undefined);
  }, [store, set_status_message, clear_status]);

  const update_settings = useCallback((update: SettingsUpdate) => store.update_settings(update), [store]);

  const core = use_core_usage(settings);
  const additional = use_additional_usage(settings);
  const discovery = use_local_discovery(settings, update_settings);
  use_pending_connections(settings, update_settings);
  const shortcut = use_panel_shortcut(settings.panelShortcut, (value) => update_settings({ panelShortcut: value }));
  const loading = core.loading || additional.loading;

  const connections = derive_connections(settings, core.results, additional.results, started_at, loc.locale);
  const { core_cards, additional_results } = connections;

  const [now, set_now] = use_clock((at) => next_change_at(settings, core_cards, additional_results, at));

  // A detail view whose connection went away, or the costs view with nothing connected.
  const wanted_view = fallback_view(view, connections);
  if (wanted_view !== view) set_view(wanted_view);

  useEffect(() => {
    scroll_ref.current?.scrollTo({ top: 0 });
    set_menu_open(false);
    clear_status();
  }, [view, clear_status]);

  const go_to_view = useCallback((next: PanelView) => {
    set_view(next);
    set_menu_open(false);
  }, []);

  const refresh_all = useCallback(() => {
    discovery.refresh();
    core.refresh();
    additional.refresh();
    const time = Date.now();
    set_last_manual_refresh(time);
    set_now(time);
    set_menu_open(false);
    clear_status();
  }, [discovery, core, additional, set_now, clear_status]);

  const alerts = use_usage_alerts({
    rules: settings.alerts,
    cards: core_cards,
    additional: additional_results,
    now,
    demo,
    refreshMinutes: settings.refreshMinutes,
  });

  const notifications = use_notification_controller({
    readings: demo ? [] : fresh_readings(settings, core_cards, additional_results, now),
    settings,
    language_ready,
    cards: core_cards,
    additional: additional_results,
    store_preferences: (preferences) => store.update_settings({ notifications: preferences }),
  });

  const tray = use_tray_summary(
    {
      settings,
      cards: core_cards,
      core_results: core.results,
      additional: additional_results,
      now,
      page: selected_account === "" ? { view } : { view, account: selected_account },
    },
    () => set_status_message(loc.t("panel.messages.menuBarFailed")),
  );

  // The shell's default panel height, asked for once.
  const resized = useRef(false);
  useEffect(() => {
    if (resized.current || !in_shell) return;
    resized.current = true;
    call_command("resize_quick").catch(() => set_status_message(active_language().t("settings.panelResizeFailed")));
  }, [in_shell, set_status_message]);

  const core_view = is_core_provider(view) ? view : undefined;
  const accounts = core_view === undefined ? [] : detail_accounts(core_view, core_cards, core.results, settings);
  const account = shown_account(accounts, selected_account);
  const account_result = result_of(account, core.results);
  const additional_id = additional_view_id(view);
  const additional_result = additional_id === undefined ? undefined : additional_results.find((result) => result.id === additional_id);

  const status = status_text(
    {
      demo,
      view,
      account,
      account_result,
      additional_result,
      core_updated_at: core.updatedAt,
      additional_results,
      anything_connected: connections.anything_connected,
      loading,
      now,
      time_format: settings.timeFormat,
    },
    loc,
  );

  let plan: string | undefined;
  let plan_title: string | undefined;
  if (core_view !== undefined && account !== undefined) {
    plan = core_plan_chip(account, now, loc);
    plan_title = account_label_text(account.accountLabel);
  } else if (additional_result?.snapshot?.plan) {
    plan = additional_result.snapshot.plan;
  }

  const open_repository = () => {
    set_menu_open(false);
    if (in_shell) {
      call_command("open_provider_page", { providerId: "tallyvane", page: "repository" }).catch(() =>
        set_status_message(active_language().t("panel.messages.repositoryFailed")),
      );
    } else if (repository_address.startsWith("https://")) {
      window.open(repository_address, "_blank", "noopener,noreferrer");
    } else {
      set_status_message(loc.t("panel.messages.repositoryFailed"));
    }
  };

  const menu_items: MenuItem[] = [
    { key: "refresh", icon: "refresh", label: loc.t("panel.menu.refreshNow"), run: refresh_all },
    { key: "connections", icon: "link", label: loc.t("panel.pages.connections"), run: () => go_to_view("connections") },
    { key: "settings", icon: "settings", label: loc.t("panel.pages.settings"), run: () => go_to_view("settings") },
    { key: "github", icon: "external", label: loc.t("panel.menu.github"), run: open_repository },
  ];
  if (in_shell) {
    menu_items.push({
      key: "quit",
      icon: "quit",
      label: loc.t("panel.menu.quit"),
      separated: true,
      run: () => {
        set_menu_open(false);
        call_command("quit_app").catch(() => set_status_message(active_language().t("panel.messages.quitFailed")));
      },
    });
  }

  const is_expanded = useCallback((key: string) => (settings.expandedCards ?? []).includes(key), [settings.expandedCards]);
  const toggle_fold = useCallback(
    (key: string) => {
      store.update_settings((latest) => ({ expandedCards: toggle_fold_list(latest.expandedCards ?? [], key) }));
    },
    [store],
  );

  const value: PanelContextValue = {
    settings,
    update_settings,
    store,
    demo,
    in_shell,
    started_at,
    now,
    view,
    go_to_view,
    selected_account,
    set_selected_account,
    cost_range,
    set_cost_range,
    dialog,
    set_dialog,
    core,
    additional,
    additional_results,
    core_cards,
    connected_core: connections.connected_core,
    shown_additional: connections.shown_additional,
    anything_connected: connections.anything_connected,
    loading,
    discovery,
    notifications,
    tray,
    is_expanded,
    toggle_fold,
    set_status_message,
    refresh_all,
  };

  const lines = status_lines(view, core.results, account, demo, loc);

  // Nothing is read or sent until the terms are accepted: the gate covers every view.
  if (needs_consent(settings)) return <ConsentGate writer={update_settings} in_shell={in_shell} />;

  return (
    <PanelContext.Provider value={value}>
      <PanelShell
        view={view}
        go_to_view={go_to_view}
        connected_core={connections.connected_core}
        shown_additional={connections.shown_additional}
        anything_connected={connections.anything_connected}
        scroll_ref={scroll_ref}
        header_has_plan={plan !== undefined}
        header={
          <>
            <h1 className="quick-title">{view_title(view, loc)}</h1>
            {demo && <span className="quick-chip quick-demo-chip">{loc.t("panel.demo")}</span>}
            {plan !== undefined && (
              <span className="quick-chip quick-plan-chip" title={plan_title}>
                {plan}
              </span>
            )}
            <button
              type="button"
              className="quick-refresh"
              aria-label={loc.t("panel.refreshUsage")}
              title={loc.t("panel.refreshUsage")}
              disabled={loading}
              onClick={refresh_all}
            >
              <Icon name="refresh" size={15} />
            </button>
          </>
        }
        footer={
          <PanelFooter
            menu_open={menu_open}
            set_menu_open={set_menu_open}
            items={menu_items}
            next_minutes={next_update_minutes(settings, earlier(core.nextRefreshAt, additional.nextRefreshAt), last_manual_refresh, now)}
            status={status}
            loading={loading}
            refresh_all={refresh_all}
          />
        }
      >
        <UsageAlertsSection {...alerts} />
        <ViewContent view={view} shortcut={shortcut} />
        <div className="quick-status-lines" role="status">
          {lines.map((line, index) => (
            <p key={index} className="quick-status-line">
              {line}
            </p>
          ))}
          {message.text !== "" && <p className="quick-status-line quick-status-message">{message.text}</p>}
        </div>
      </PanelShell>
    </PanelContext.Provider>
  );
}

function earlier(a: number | null, b: number | null): number | null {
  if (a === null) return b;
  if (b === null) return a;
  return Math.min(a, b);
}
