// Interface icons: decorative glyphs drawn in the current text colour.
import { icon_shapes, solid_icon_shapes, type IconName, type SolidIconName } from "./icon_shapes";

export type { IconName } from "./icon_shapes";

const has_solid = (name: IconName): name is SolidIconName => Object.hasOwn(solid_icon_shapes, name);

export interface IconProps {
  name: IconName;
  size?: number;
  /** The selected form (grid, activity, link, settings and info have one). */
  solid?: boolean;
  className?: string;
}

export function Icon({ name, size = 18, solid = false, className }: IconProps) {
  const shapes = solid && has_solid(name) ? solid_icon_shapes[name] : icon_shapes[name];
  return (
    <svg
      className={className === undefined ? "ui-icon" : `ui-icon ${className}`}
      data-icon={name}
      data-solid={solid && has_solid(name) ? "" : undefined}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="currentColor"
      aria-hidden="true"
      focusable="false"
    >
      {shapes.map((shape, index) => (
        <path key={index} d={shape.d} fillRule={shape.evenodd ? "evenodd" : undefined} transform={shape.transform} />
      ))}
    </svg>
  );
}
