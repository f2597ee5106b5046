// Replaces the page with a short explanation and a reload button when rendering fails below it.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { t } from "../i18n/engine";

interface State {
  failed: boolean;
}

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("Tallyvane could not render the panel.", error, info.componentStack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <main className="error-boundary" role="alert" aria-labelledby="error-boundary-title">
        <h1 id="error-boundary-title">{t("connections.renderError.title")}</h1>
        <p>{t("connections.renderError.body")}</p>
        <button type="button" className="button primary" onClick={() => window.location.reload()}>
          {t("connections.renderError.reload")}
        </button>
      </main>
    );
  }
}
