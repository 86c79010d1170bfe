// Defines window.__PELU_IPC__ in every document before the page's own scripts.
// Calls wait until the native bridge is connected; each carries the document's
// token, so the shell never answers a call of an earlier document.
(function () {
  'use strict';
  if (window.__PELU_IPC__) return;
  var pending = new Map();
  var channels = new Map();
  var nextCall = 1;
  var nextChannel = 1;
  var bridge = null;
  var token = null;
  var queue = [];

  function flush() {
    var q = queue;
    queue = [];
    q.forEach(function (f) { f(); });
  }

  function connect() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport || typeof QWebChannel === 'undefined') {
      return false;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      var b = channel.objects.peluBridge;
      b.reply.connect(function (t, id, ok, json) {
        if (t !== token) return;
        var p = pending.get(id);
        if (!p) return;
        pending.delete(id);
        var value;
        try { value = JSON.parse(json); } catch (e) { value = json; }
        if (ok) p.resolve(value); else p.reject(value);
      });
      b.channelMessage.connect(function (t, id, json) {
        if (t !== token) return;
        var c = channels.get(id);
        if (!c) return;
        var value;
        try { value = JSON.parse(json); } catch (e) { return; }
        if (typeof c.onmessage === 'function') {
          try { c.onmessage(value); } catch (e) { console.error(e); }
        }
      });
      b.hello(location.href, function (t) {
        token = t;
        bridge = b;
        flush();
      });
    });
    return true;
  }

  function Channel() {
    var id = nextChannel++;
    Object.defineProperty(this, 'id', { value: id, enumerable: false });
    this.onmessage = null;
    channels.set(id, this);
  }
  Channel.prototype.toJSON = function () {
    var o = {};
    o['__PELU_CHANNEL__'] = this.id;
    return o;
  };

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var text;
      try {
        text = JSON.stringify(args === undefined ? {} : args);
      } catch (e) {
        reject('arguments cannot be serialised: ' + e);
        return;
      }
      var send = function () {
        var id = nextCall++;
        pending.set(id, { resolve: resolve, reject: reject });
        bridge.invoke(token, id, String(command), text, location.href);
      };
      if (bridge) send(); else queue.push(send);
    });
  }

  var api = Object.freeze({ invoke: invoke, Channel: Channel });
  Object.defineProperty(window, '__PELU_IPC__', {
    value: api, writable: false, configurable: false, enumerable: false
  });
  if (!connect()) {
    // The transport appears a moment after document creation in some loads.
    var tries = 0;
    var timer = setInterval(function () {
      if (connect() || ++tries > 200) clearInterval(timer);
    }, 5);
  }
})();
