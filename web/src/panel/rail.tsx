// The navigation rail: the overview mark, the connected providers, the costs button while
// anything is connected, and the connections, help and settings buttons.
import { findCatalogEntry } from "../catalog";
import { use_localizer } from "../i18n/use_language";
import { provider_identities } from "../scheduler/readings";
import { Icon } from "../ui/icons";
import { AdditionalLogo, AppMark, ProviderBrand } from "../ui/marks";
import { PanelFrame, RailButton } from "../ui/panel_frame";
import type { ReactNode, RefObject } from "react";
import type { AdditionalConnection, CoreProvider } from "../settings/record";
import type { PanelView } from "../panel_context/panel_context";

export interface RailProps {
  view: PanelView;
  go_to_view(view: PanelView): void;
  connected_core: readonly CoreProvider[];
  shown_additional: readonly AdditionalConnection[];
  anything_connected: boolean;
}

export interface ShellProps extends RailProps {
  header: ReactNode;
  header_has_plan: boolean;
  footer: ReactNode;
  scroll_ref: RefObject<HTMLDivElement | null>;
  children: ReactNode;
}

/** The panel's frame with the rail filled in. */
export function PanelShell(props: ShellProps) {
  const loc = use_localizer();
  const { view, go_to_view } = props;
  const icon_button = (target: PanelView, icon: "activity" | "link" | "info" | "settings", label: string) => (
    <RailButton label={label} active={view === target} onClick={() => go_to_view(target)}>
      <Icon name={icon} solid={view === target} />
    </RailButton>
  );
  return (
    <PanelFrame
      rail_top={
        <RailButton
          className="rail-mark"
          label={loc.t("panel.pages.overview")}
          active={view === "overview"}
          onClick={() => go_to_view("overview")}
        >
          <AppMark size={25} />
        </RailButton>
      }
      rail_providers={
        <>
          {props.connected_core.map((id) => {
            const name = provider_identities[id].name;
            return (
              <RailButton
                key={id}
                label={loc.t("panel.providerDetails", name)}
                title={name}
                active={view === id}
                onClick={() => go_to_view(id)}
              >
                <ProviderBrand id={id} size={22} />
              </RailButton>
            );
          })}
          {props.shown_additional.map((connection) => {
            const target: PanelView = `additional:${connection.id}`;
            const name = findCatalogEntry(connection.id)?.name ?? connection.label;
            return (
              <RailButton
                key={connection.id}
                label={loc.t("panel.providerDetails", name)}
                title={connection.label}
                active={view === target}
                onClick={() => go_to_view(target)}
              >
                <AdditionalLogo id={connection.id} size={22} />
              </RailButton>
            );
          })}
        </>
      }
      rail_middle={props.anything_connected ? icon_button("costs", "activity", loc.t("panel.pages.costs")) : undefined}
      rail_bottom={
        <>
          {icon_button("connections", "link", loc.t("panel.pages.connections"))}
          {icon_button("help", "info", loc.t("panel.pages.help"))}
          {icon_button("settings", "settings", loc.t("panel.pages.settings"))}
        </>
      }
      header={props.header}
      header_has_plan={props.header_has_plan}
      footer={props.footer}
      scroll_ref={props.scroll_ref}
    >
      {props.children}
    </PanelFrame>
  );
}
