#include "shell/bridge_script.h"

namespace morvex::shell {

// The script takes the native object that the shell's web process extension
// put on the window, and removes its name. invoke(command, args) hands
// {cmd, args} as JSON text to it and gets the reply at once as JSON text,
// {"answer": value} or {"refusal": text}, which is parsed here so that the
// value keeps its member order and the text every character; the promise
// resolves with the value or rejects with exactly the text. listen(event,
// handler) registers the handler under a page-local id, then asks the shell to
// deliver the event to that id; the extension calls the attached deliver
// function with one JSON record text {ids, event, payload} per delivery, so
// event data is never part of any script source.
std::string_view bridge_script() {
  return R"js((() => {
  "use strict";
  if (window.__MORVEX_HOST__ !== undefined) return;
  const native = window.__morvexNative;
  if (native === undefined) return;
  delete window.__morvexNative;
  const send = native.send;
  const refusalText = (error) =>
    error !== null && typeof error === "object" && typeof error.message === "string" ? error.message : error;
  const call = async (cmd, args) => {
    let reply;
    try {
      reply = JSON.parse(send(JSON.stringify({ cmd, args })));
    } catch (error) {
      throw refusalText(error);
    }
    if (Object.hasOwn(reply, "refusal")) throw reply.refusal;
    return reply.answer;
  };

  const listeners = new Map();
  let nextId = 1;

  const invoke = async (command, args) => {
    if (typeof command !== "string") throw new TypeError("invoke: the command name must be a string");
    return call(command, args === undefined ? {} : args);
  };

  const listen = async (event, handler) => {
    if (typeof event !== "string") throw new TypeError("listen: the event name must be a string");
    if (typeof handler !== "function") throw new TypeError("listen: the handler must be a function");
    const id = nextId++;
    listeners.set(id, { event, handler });
    try {
      await call("shell:event|listen", { event, id });
    } catch (error) {
      listeners.delete(id);
      throw error;
    }
    return () => {
      if (!listeners.delete(id)) return;
      call("shell:event|unlisten", { event, id }).catch(() => {});
    };
  };

  const deliver = (recordText) => {
    const { ids, event, payload } = JSON.parse(recordText);
    for (const id of ids) {
      const listener = listeners.get(id);
      if (listener === undefined || listener.event !== event) continue;
      try {
        listener.handler({ event, payload });
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  };

  const fixed = (value) => ({ value, writable: false, enumerable: false, configurable: false });
  native.attach(deliver);
  Object.defineProperty(window, "__MORVEX_HOST__", fixed(Object.freeze({ invoke, listen })));
})();
)js";
}

}  // namespace morvex::shell
