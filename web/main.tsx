// The error log bridge comes first, so its listeners are in place before any
// other interface code runs.
import "./foundation/errorLogBridge";
import "./foundation/styles.css";
import { render } from "preact";
import { Dashboard } from "./dashboard";
import { keepFocus } from "./foundation/focusKeeper";
import { SignInGate } from "./foundation/signin/SignInGate";
import { UiBootstrap } from "./foundation/uiBootstrap";

// for the whole life of the page: every screen, sign-in and dashboard alike
keepFocus();
UiBootstrap((root) => render(<SignInGate dashboard={Dashboard} />, root));
