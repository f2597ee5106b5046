import { App } from "./App";
import { Root } from "./root";
import { start_page } from "./startup";
import "./style.css";

start_page((store) => (
  <Root store={store}>
    <App />
  </Root>
));
