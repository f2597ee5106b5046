// The licence, the privacy statement and the third-party notices, each in a disclosure. The
// notices come from the page's own asset, loaded when their disclosure opens (again after a
// failed load) and shown a chunk at a time.
import { useRef, useState } from "react";
import { t } from "../../i18n/engine";
import { kilobytes, notice_chunks } from "./legal_logic";
import { license_text, privacy_text } from "./legal_texts";
import notices_url from "./THIRD_PARTY_NOTICES.txt?url";

type Notices =
  | { state: "idle" | "loading" | "failed" }
  | { state: "loaded"; chunks: string[]; total: number };

const size_text = (characters: number) => t("connections.legal.kilobytes", kilobytes(characters));

export function LegalViewer() {
  const [notices, set_notices] = useState<Notices>({ state: "idle" });
  const [shown, set_shown] = useState(1);
  const loading = useRef(false);

  const load = async () => {
    if (loading.current || notices.state === "loaded") return;
    loading.current = true;
    set_notices({ state: "loading" });
    try {
      const response = await fetch(notices_url);
      if (!response.ok) throw new Error(String(response.status));
      const text = await response.text();
      set_shown(1);
      set_notices({ state: "loaded", chunks: notice_chunks(text), total: text.length });
    } catch {
      set_notices({ state: "failed" });
    } finally {
      loading.current = false;
    }
  };

  const visible = notices.state === "loaded" ? notices.chunks.slice(0, shown).join("") : "";
  return (
    <div className="legal-viewer">
      <details className="legal-disclosure">
        <summary>{t("connections.legal.fullLicense")}</summary>
        <pre className="legal-text">{license_text}</pre>
      </details>
      <details className="legal-disclosure">
        <summary>{t("connections.legal.privacy")}</summary>
        <pre className="legal-text">{privacy_text}</pre>
      </details>
      <details
        className="legal-disclosure"
        onToggle={(event) => {
          if (event.currentTarget.open) void load();
        }}
      >
        <summary>{t("connections.legal.notices")}</summary>
        {notices.state === "loading" && <p className="quick-caption">{t("connections.legal.loadingNotices")}</p>}
        {notices.state === "failed" && (
          <p className="form-error" role="alert">
            {t("connections.legal.noticesFailed")}
          </p>
        )}
        {notices.state === "loaded" && (
          <>
            <pre className="legal-text legal-notices" tabIndex={0} role="region" aria-label={t("connections.legal.noticesLabel")}>
              {visible}
            </pre>
            <p className="quick-caption" role="status">
              {t("connections.legal.showing", size_text(visible.length), size_text(notices.total))}
            </p>
            {shown < notices.chunks.length && (
              <button type="button" className="button" onClick={() => set_shown((count) => count + 1)}>
                {t("connections.legal.showMore")}
              </button>
            )}
          </>
        )}
      </details>
    </div>
  );
}
