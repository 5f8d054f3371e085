import { cleanup, render } from "@testing-library/preact";
import { createPortal } from "preact/compat";
import { afterEach, expect, it } from "vitest";
import { ColorField } from "../qr-design/studio/ColorField";
import { Modal } from "../app-shell/kit";
import { I18nProvider } from "./i18n";
import { useUniqueId } from "./ids";

afterEach(cleanup);

it("ids stay unique in the document across the page, its portals and dialogs opened later", () => {
  const field = (label: string) => <ColorField label={label} value="#000000" onChange={() => {}} />;
  // a page with an id of its own holding a dialog, as the codes list holds the editor
  function Page({ children }: { children: preact.ComponentChildren }) {
    const panel = useUniqueId();
    return (
      <div id={panel}>
        {field("Page")}
        {children}
      </div>
    );
  }
  const app = (open: boolean) => (
    <I18nProvider lang="en">
      {/* a layer put up before anything in the page has asked for an id */}
      {createPortal(<div>{field("Portal")}</div>, document.body)}
      <Page>
        {open && (
          <Modal title="Dialog" onClose={() => {}}>
            <Page>
              {field("Background")}
              {field("Corners")}
            </Page>
          </Modal>
        )}
      </Page>
    </I18nProvider>
  );
  // the dialog opens on a later render, as the editor does
  render(app(false)).rerender(app(true));
  const ids = Array.from(document.querySelectorAll("[id]"), (el) => el.id);
  expect(new Set(ids).size).toBe(ids.length);
  const names = Array.from(document.querySelectorAll<HTMLInputElement>("input[type=color]"), (el) =>
    document.getElementById(el.getAttribute("aria-labelledby")!)?.textContent,
  );
  expect(names).toEqual(["Page", "Portal", "Page", "Background", "Corners"]);
});
