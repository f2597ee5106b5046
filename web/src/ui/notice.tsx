// A notice: an icon and a title over muted body text, on the soft accent. Without a title the
// body stands beside the icon alone.
import type { ReactNode } from "react";
import { Icon, type IconName } from "./icons";

export interface NoticeProps {
  title?: ReactNode;
  icon?: IconName;
  children?: ReactNode;
  role?: "status" | "alert";
  className?: string;
}

export function Notice({ title, icon = "info", children, role, className }: NoticeProps) {
  return (
    <div className={className === undefined ? "app-notice" : `app-notice ${className}`} role={role}>
      <Icon name={icon} size={18} />
      <div className="app-notice-text">
        {title !== undefined && <p className="app-notice-title">{title}</p>}
        {children !== undefined && <div className="app-notice-body">{children}</div>}
      </div>
    </div>
  );
}
