/*
 * Builds the script that sets up the page's host globals. It produces a frozen, non-writable
 * internals object carrying the key, the window label and the protocol names. The callback methods
 * are spread into that object, an empty host object follows, and the drag-region handler comes
 * last. The handler reads the internals as soon as it runs, so it must come after them.
 */
#include "bridge_script.h"

#include "host.h"

namespace qhost {

namespace {

// Wraps the text in double quotes and puts a backslash before each quote or backslash, so a"b
// becomes "a\"b".
std::string js_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Callbacks the host runs in the page (event listeners, menu items) by the
// ids the page handed it.
constexpr char kCallbacksScript[] = R"JS(
(() => {
  const callbacks = new Map();
  let next = 1;
  return {
    transformCallback(fn, once = false) {
      const id = next++;
      callbacks.set(id, { fn, once });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    runCallback(id, data) {
      const entry = callbacks.get(id);
      if (!entry) return;
      if (entry.once) callbacks.delete(id);
      entry.fn(data);
    },
  };
})()
)JS";

// Uses the internals defined before it to call the host.
constexpr char kDragRegionScript[] = R"JS(
(() => {
  const internals = window.__QUILLORY_HOST_INTERNALS__;
  const attr = internals.dragRegionAttribute;
  const call = (command) =>
    fetch(internals.ipcBase + encodeURIComponent(command), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', [internals.keyHeader]: internals.invokeKey },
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

}  // namespace

// partBytes goes in as a bare number and every other value as a quoted string. The "..." spreads
// the object returned by the callbacks script, so transformCallback and the others become members
// of the frozen internals.
std::string bridge_script(const std::string& invoke_key, const std::string& window_label) {
  return "Object.defineProperty(window,'__QUILLORY_HOST_INTERNALS__',{value:Object.freeze({"
         "invokeKey:" + js_string(invoke_key) + ",ipcBase:" + js_string(kIpcBase) +
         ",windowLabel:" + js_string(window_label) + ",keyHeader:" + js_string(kInvokeKeyHeader) +
         ",statusHeader:" + js_string(kStatusHeader) + ",partHeader:" + js_string(kCallPartHeader) +
         ",partStatus:" + js_string(kCallPartStatus) + ",partBytes:" + std::to_string(kCallPartBytes) +
         ",frameType:" + js_string(kCallFrameType) +
         ",dragRegionAttribute:" + js_string(kDragRegionAttribute) +
         ",downloadEvent:" + js_string(kDownloadEvent) +
         ",..." + std::string(kCallbacksScript) + "}),configurable:false,writable:false});"
         "Object.defineProperty(window,'__QUILLORY_HOST__',{value:Object.freeze({}),configurable:false,writable:false});" +
         std::string(kDragRegionScript);
}

}  // namespace qhost
