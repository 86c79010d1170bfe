// Defines window.__PELU_IPC__ in every document before the page's own scripts.
// Calls wait until the native bridge is connected; each carries the document's
// token, so the shell never answers a call of an earlier document.
//
// It also holds the page side of the framework's services, which reach the
// native side through the bridge's own service calls (never as page commands):
// window.open without a user action, and the page scripts of the opener and the
// dialogs when the application registered them.
(function () {
  'use strict';
  if (window.__PELU_IPC__) return;
  var services = /*@PELU_SERVICES@*/{};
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

  // A call of one of the framework's services; answers like invoke.
  function serviceCall(name, args) {
    return new Promise(function (resolve, reject) {
      var text = JSON.stringify(args);
      var send = function () {
        var id = nextCall++;
        pending.set(id, { resolve: resolve, reject: reject });
        bridge.service(token, id, name, text, location.href);
      };
      if (bridge) send(); else queue.push(send);
    });
  }

  function activeUserAction() {
    return !!(navigator.userActivation && navigator.userActivation.isActive);
  }

  // The engine opens a window only on a user action. Without one, the window's
  // own new-window hook is asked, with this document's address, and the page gets
  // null: what the hook opens is not the page's to script.
  var engineOpen = window.open;
  window.open = function open(url, target, features) {
    if (activeUserAction()) return engineOpen.apply(window, arguments);
    var resolved;
    try {
      resolved = new URL(url === undefined || url === '' ? 'about:blank' : String(url), document.baseURI).href;
    } catch (e) {
      return null;
    }
    serviceCall('window.open', { url: resolved }).catch(function () {});
    return null;
  };

  if (services.dialogs) {
    var text = function (args) { return args.length === 0 ? '' : String(args[0]); };
    window.alert = function alert(message) {
      return serviceCall('dialog.message', { message: text(arguments) }).then(
        function () {}, function () {});
    };
    window.confirm = function confirm(message) {
      return serviceCall('dialog.confirm', { message: text(arguments) }).then(
        function (answer) { return answer === true; }, function () { return false; });
    };
  }

  if (services.opener) {
    var linkOf = function (event) {
      var path = event.composedPath ? event.composedPath() : [event.target];
      for (var i = 0; i < path.length; ++i) {
        var node = path[i];
        if (node && (node.localName === 'a' || node.localName === 'area') && node.href) return node;
      }
      return null;
    };
    // Bubbling on window: the page's own handlers ran first, and a click that one
    // of them handled stays the page's.
    window.addEventListener('click', function (event) {
      if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
      if (!event.isTrusted && !activeUserAction()) return;
      var link = linkOf(event);
      if (!link) return;
      var blank = String(link.target || '').toLowerCase() === '_blank';
      if (!blank && !event.ctrlKey && !event.shiftKey) return;
      var url;
      try { url = new URL(link.href, document.baseURI); } catch (e) { return; }
      if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) === -1) return;
      event.preventDefault();
      serviceCall('opener.link', { url: url.href }).catch(function () {});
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
