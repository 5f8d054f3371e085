// The error log bridge comes first, so its listeners are in place before any
// other interface code runs.
import "./foundation/errorLogBridge";
import "./foundation/styles.css";
import { render } from "preact";
import { AppRoot } from "./foundation/AppRoot";
import { UiBootstrap } from "./foundation/uiBootstrap";

UiBootstrap((root) => render(<AppRoot />, root));
