// The heading of an overview card: the mark, the name (with the fold toggle when the card folds)
// and the secondary line with the account and plan.
import type { ReactNode } from "react";
import { use_localizer } from "../i18n/use_language";
import { Icon } from "../ui/icons";
import { toggle_texts } from "./card_rules";

export interface CardFold {
  collapsed: boolean;
  toggle(): void;
}

export interface CardHeadingProps {
  /** The visible name and the heading's label. */
  title: string;
  /** The card's name in the toggle's label (the title and the account). */
  card_name: string;
  brand?: ReactNode;
  fold?: CardFold;
  secondary?: ReactNode;
  secondary_title?: string;
}

export function CardHeading({ title, card_name, brand, fold, secondary, secondary_title }: CardHeadingProps) {
  const loc = use_localizer();
  const toggle = fold === undefined ? undefined : toggle_texts(card_name, fold.collapsed, loc);
  return (
    <div className="quick-provider-head">
      {brand !== undefined && <span className="quick-provider-mark">{brand}</span>}
      <div className="quick-provider-titles">
        <h2 className="quick-provider-name" aria-label={title}>
          {fold !== undefined && toggle !== undefined ? (
            <button
              type="button"
              className="quick-provider-toggle"
              aria-expanded={!fold.collapsed}
              aria-label={toggle.label}
              title={toggle.title}
              onClick={fold.toggle}
            >
              <Icon name="chevron" size={14} className="quick-provider-chevron" />
              <span>{title}</span>
            </button>
          ) : (
            title
          )}
        </h2>
        {secondary !== undefined && (
          <p className="quick-provider-plan" title={secondary_title}>
            {secondary}
          </p>
        )}
      </div>
    </div>
  );
}
