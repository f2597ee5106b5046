// The building blocks of the settings page: a titled section, a row of pressable choices, a
// checkbox line and a status line.
import { useId, type ReactNode } from "react";

export function SettingsSection({
  heading,
  description,
  className,
  label,
  children,
}: {
  heading: string;
  description?: ReactNode;
  className?: string;
  /** An accessible name of its own instead of the heading. */
  label?: string;
  children?: ReactNode;
}) {
  const heading_id = useId();
  return (
    <section
      className={className === undefined ? "settings-section" : `settings-section ${className}`}
      aria-labelledby={label === undefined ? heading_id : undefined}
      aria-label={label}
    >
      <h2 id={heading_id} className="settings-heading">
        {heading}
      </h2>
      {description !== undefined && <p className="settings-description">{description}</p>}
      {children}
    </section>
  );
}

export interface Choice<T> {
  value: T;
  label: string;
  /** An accessible name other than the label. */
  name?: string;
}

/** Pressable buttons, the one equal to `current` pressed. */
export function ChoiceButtons<T extends string | number | boolean>({
  choices,
  current,
  label,
  on_choose,
}: {
  choices: readonly Choice<T>[];
  current: T | undefined;
  label: string;
  on_choose: (value: T) => void;
}) {
  return (
    <div className="settings-choices" role="group" aria-label={label}>
      {choices.map((choice) => (
        <button
          key={String(choice.value)}
          type="button"
          className="settings-choice"
          aria-pressed={choice.value === current}
          aria-label={choice.name}
          onClick={() => on_choose(choice.value)}
        >
          {choice.label}
        </button>
      ))}
    </div>
  );
}

/** A section whose whole content is one row of choices. */
export function ChoiceSection<T extends string | number | boolean>(props: {
  heading: string;
  description?: string;
  className?: string;
  choices: readonly Choice<T>[];
  current: T | undefined;
  on_choose: (value: T) => void;
}) {
  return (
    <SettingsSection heading={props.heading} description={props.description} className={props.className}>
      <ChoiceButtons choices={props.choices} current={props.current} label={props.heading} on_choose={props.on_choose} />
    </SettingsSection>
  );
}

export function CheckLine({
  label,
  checked,
  disabled = false,
  on_change,
  children,
}: {
  label: string;
  checked: boolean;
  disabled?: boolean;
  on_change: (checked: boolean) => void;
  children?: ReactNode;
}) {
  return (
    <label className="settings-check">
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(event) => on_change(event.target.checked)} />
      <span>{label}</span>
      {children}
    </label>
  );
}

/** Always present, so that a message appearing in it is announced. */
export function StatusLine({ text, id }: { text: string; id?: string }) {
  return (
    <p className="settings-status" role="status" id={id}>
      {text}
    </p>
  );
}
