// The error line of a form or a section: a page text or a back-end text, translated.
import { active_language } from "../../i18n/engine";
import { shown_text, type Shown } from "../shown";

export function ErrorLine({ shown }: { shown: Shown | undefined }) {
  if (shown === undefined) return null;
  return (
    <p className="form-error" role="alert">
      {shown_text(shown, active_language())}
    </p>
  );
}
