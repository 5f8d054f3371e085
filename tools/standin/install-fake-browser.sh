#!/usr/bin/env bash
# Makes fake-browser.mjs the default handler of http and https addresses for
# the given HOME (a test's throwaway home): a .desktop file and mimeapps.list.
#   tools/standin/install-fake-browser.sh HOME
# Can also be sourced; then call install_fake_browser HOME.

install_fake_browser() {
  local home="${1:?usage: install_fake_browser HOME}"
  local here node apps config
  here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
  node="$(command -v node)"
  apps="$home/.local/share/applications"
  config="$home/.config"
  mkdir -p "$apps" "$config"
  cat >"$apps/pelmora-fake-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Pelmora test browser
Exec=$node $here/fake-browser.mjs %u
NoDisplay=true
Terminal=false
MimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;
DESKTOP
  cat >"$config/mimeapps.list" <<MIME
[Default Applications]
x-scheme-handler/http=pelmora-fake-browser.desktop
x-scheme-handler/https=pelmora-fake-browser.desktop
text/html=pelmora-fake-browser.desktop

[Added Associations]
x-scheme-handler/http=pelmora-fake-browser.desktop;
x-scheme-handler/https=pelmora-fake-browser.desktop;
text/html=pelmora-fake-browser.desktop;
MIME
  if command -v update-desktop-database >/dev/null; then update-desktop-database "$apps" 2>/dev/null || true; fi
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  set -euo pipefail
  install_fake_browser "$@"
fi
