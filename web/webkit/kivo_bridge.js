var kivo;if (!kivo)  kivo = {};(function (start) {
  // Kivo's script bridge, the page's half. The web helper installs this
  // script at the start of every top-level document and calls it with the
  // first callback number the document may use (the helper's counter, so
  // that numbers go on across reloads).
  //
  // kivo.* functions check their arguments (throwing "Invalid method
  // arguments"), keep the functions that wait for an answer in a table by
  // number, convert their values and post one message text to Kivo. Kivo
  // answers by calling __kivo_bridge_receive__(name, args). The message
  // text is the one web/bridge/bridge.h describes.
  //
  // Conversion of a page value: arrays become lists, other objects
  // (functions too) dictionaries of their own enumerable keys, then
  // strings, booleans, integers within 32 bits and other numbers; anything
  // else (undefined, symbols) is left out. A container nested deeper than
  // 64, or met again inside itself, is left out too, and a message longer
  // than 16 MiB is not sent (Kivo reports it).
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.kivo;
  if (!handler) return;
  // Taken now: the page's own scripts, which run later, may replace them.
  var post = handler.postMessage;
  var apply = Reflect.apply;
  var isArray = Array.isArray;
  var keysOf = Object.keys;
  var stringify = JSON.stringify;
  var isInteger = Number.isInteger;
  var slice = Array.prototype.slice;
  var join = Array.prototype.join;
  var push = Array.prototype.push;
  var indexOf = Array.prototype.indexOf;
  var test = RegExp.prototype.test;
  var mapGet = Map.prototype.get, mapSet = Map.prototype.set, mapHas = Map.prototype.has;
  var mapDelete = Map.prototype.delete;
  var consoleError = console.error;
  var defineProperty = Object.defineProperty;

  var DEPTH = 64, LIMIT = 16 * 1024 * 1024, INT_MAX = 2147483647;
  var table = new Map();
  var next = start | 0;
  var tooLarge = {};
  var doubleText = /[.e]/;

  function Invalid() { return new Error("Invalid method arguments"); }

  // The text of v, or undefined when v has none. st.path holds the
  // containers being converted; st.size counts what was written.
  function text(v, depth, st) {
    var t = typeof v;
    if (t === "string") {
      st.size += v.length;
      if (st.size > LIMIT) throw tooLarge;
      return stringify(v);
    }
    if (t === "boolean") return v ? "true" : "false";
    if (t === "number") {
      if (isInteger(v) && v >= -2147483648 && v <= INT_MAX && !(v === 0 && 1 / v < 0)) return "" + v;
      if (v !== v) return "NaN";
      if (v === Infinity) return "Infinity";
      if (v === -Infinity) return "-Infinity";
      if (v === 0) return "-0.0";
      var s = "" + v;
      return apply(test, doubleText, [s]) ? s : s + ".0";
    }
    if ((t === "object" && v !== null) || t === "function") {
      var array;
      try { array = isArray(v); } catch (e) { return undefined; }
      return array ? listText(v, depth, st) : dictText(v, depth, st);
    }
    return undefined;
  }

  function enter(v, depth, st) {
    if (depth >= DEPTH || apply(indexOf, st.path, [v]) >= 0) return false;
    apply(push, st.path, [v]);
    return true;
  }

  function listText(v, depth, st) {
    if (!enter(v, depth, st)) return undefined;
    var parts = [];
    try {
      var n;
      try { n = v.length >>> 0; } catch (e) { n = 0; }
      for (var i = 0; i < n; i++) {
        var x;
        try { x = v[i]; } catch (e) { x = undefined; }
        var s = text(x, depth + 1, st);
        if (s === undefined) s = "null";
        st.size += s.length + 1;
        if (st.size > LIMIT) throw tooLarge;
        parts[parts.length] = s;
      }
    } finally { st.path.length--; }
    return "[" + apply(join, parts, [","]) + "]";
  }

  function dictText(v, depth, st) {
    if (!enter(v, depth, st)) return undefined;
    var parts = [];
    try {
      var keys;
      try { keys = keysOf(v); } catch (e) { keys = []; }
      for (var i = 0; i < keys.length; i++) {
        var x;
        try { x = v[keys[i]]; } catch (e) { continue; }
        var s = text(x, depth + 1, st);
        if (s === undefined) continue;
        var k = stringify(keys[i]);
        st.size += k.length + s.length + 2;
        if (st.size > LIMIT) throw tooLarge;
        parts[parts.length] = k + ":" + s;
      }
    } finally { st.path.length--; }
    return "{" + apply(join, parts, [","]) + "}";
  }

  function state() { return { path: [], size: 0 }; }

  // Posts the message; its first line tells the helper the next number.
  function send(name, parts) {
    apply(post, handler, [next + "\n[\"" + name + "\",[" + apply(join, parts, [","]) + "]]"]);
  }

  // Values of the call from position `from`, each its text or null.
  function valueTexts(args, from) {
    var st = state(), parts = [];
    for (var i = from; i < args.length; i++) {
      var s = text(args[i], 0, st);
      parts[parts.length] = s === undefined ? "null" : s;
    }
    return parts;
  }

  // Sends a message of converted values; one too long goes as an empty
  // text, which the helper reports to Kivo.
  function sendValues(name, build) {
    var parts;
    try { parts = build(); } catch (e) {
      if (e === tooLarge) { apply(post, handler, [next + "\n"]); return; }
      throw e;
    }
    send(name, parts);
  }

  function register(fn, extra) {
    var n = next;
    next = next >= INT_MAX ? 0 : next + 1;
    if (!apply(mapHas, table, [n])) apply(mapSet, table, [n, { fn: fn, extra: extra }]);
    return n;
  }

  function named(s) { return typeof s === "string" && s.length > 0; }
  function isFunction(f) { return typeof f === "function"; }
  function isObject(o) { return (typeof o === "object" && o !== null) || typeof o === "function"; }

  // Requests whose answer is one value for a waiting function.
  function waiting(name, args) {
    if (args.length < 1 || !isFunction(args[0])) throw Invalid();
    var n = register(args[0], apply(slice, args, [1]));
    send(name, ["" + n]);
  }

  function byName(name, args) {
    if (args.length < 2 || !named(args[0]) || !isFunction(args[1])) throw Invalid();
    var n = register(args[1], apply(slice, args, [2]));
    send(name, ["" + n, stringify(args[0])]);
  }

  kivo.getDict = function (name, result_function) { byName("kivo_getDict_call", arguments); };
  kivo.setDict = function (name, obj_val) {
    var args = arguments;
    if (args.length < 2 || !named(args[0]) || !isObject(args[1])) throw Invalid();
    sendValues("kivo_setDict_call", function () {
      var st = state();
      var d = dictText(args[1], 0, st);
      return [stringify(args[0]), d === undefined ? "{}" : d];
    });
  };
  kivo.outlet = function (name) {
    var args = arguments;
    if (args.length < 1) throw Invalid();
    sendValues("kivo_outlet_call", function () { return valueTexts(args, 0); });
  };
  kivo.bindInlet = function (message_name, callback_function) { byName("kivo_bindInlet_call", arguments); };
  kivo.getKivoVersion = function (callback_function) { waiting("kivo_getKivoVersion_call", arguments); };
  kivo.getDraggedFiles = function (callback_function) { waiting("kivo_getDraggedFiles_call", arguments); };
  kivo.getDroppedFiles = function (callback_function) { waiting("kivo_getDroppedFiles_call", arguments); };
  kivo.openFileDialog = function (callback_function) { waiting("kivo_openFileDialog_call", arguments); };
  kivo.openFolderDialog = function (callback_function) { waiting("kivo_openFolderDialog_call", arguments); };
  kivo.send = function () {
    var args = arguments;
    if (args.length < 1 || typeof args[0] !== "string") throw Invalid();
    sendValues("kivo_send_call", function () { return valueTexts(args, 0); });
  };

  // Kivo's messages: answers and bound-inlet values for waiting functions,
  // and calls of the page's global functions. True when handled.
  function receive(name, args) {
    if (!isArray(args)) return false;
    if (name === "kivo_v8_callback") {
      if (table.size === 0 || args.length < 2) return false;
      var n = args[0], entry = apply(mapGet, table, [n]);
      if (!entry) return false;
      var call = apply(slice, args, [2]);
      for (var i = 0; i < entry.extra.length; i++) call[call.length] = entry.extra[i];
      var result;
      try { result = apply(entry.fn, undefined, call); } catch (e) { result = undefined; apply(consoleError, console, [e]); }
      if (args[1] === true) apply(mapDelete, table, [n]);
      return result === true;
    }
    if (name === "kivo_v8_message") {
      if (!isInteger(args[0]) || typeof args[1] !== "string") return false;
      var f;
      try { f = window[args[1]]; } catch (e) { return false; }
      if (!isFunction(f)) return false;
      var r;
      try { r = apply(f, window, apply(slice, args, [2])); } catch (e) { apply(consoleError, console, [e]); return true; }
      if (r !== undefined) {
        var number = args[0];
        sendValues("kivo_v8_message_return_value", function () {
          var s = text(r, 0, state());
          return ["" + number, s === undefined ? "null" : s];
        });
      }
      return true;
    }
    return false;
  }
  defineProperty(window, "__kivo_bridge_receive__", { value: receive });
})
