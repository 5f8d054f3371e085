import { render } from "preact";

render(<div class="app-root">Pelmora</div>, document.getElementById("app")!);
