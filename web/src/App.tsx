import { Panel } from "./panel/panel";

// The page: the panel.
export function App() {
  return <Panel />;
}
