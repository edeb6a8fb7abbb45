#pragma once

namespace qhost {

// Attribute that makes an element move the window: a left press asks
// start_dragging, a double click internal_toggle_maximize; the value "false"
// exempts an element and what it holds (buttons of a title bar).
inline constexpr char kDragRegionAttribute[] = "data-quillory-drag-region";

// Injected after the page globals; uses them to call the host.
inline constexpr char kDragRegionScript[] = R"JS(
(() => {
  const internals = window.__QUILLORY_HOST_INTERNALS__;
  const attr = 'data-quillory-drag-region';
  const call = (command) =>
    fetch(internals.ipcBase + encodeURIComponent(command), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Quillory-Invoke-Key': internals.invokeKey },
      body: JSON.stringify({ label: internals.windowLabel }),
    }).catch(() => {});
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    const region = event.target.closest('[' + attr + ']');
    if (!region || region.getAttribute(attr) === 'false') return;
    event.preventDefault();
    call(event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging');
  }, true);
})();
)JS";

}  // namespace qhost
