// The window shell's page-side runtime. It runs before any script of the page:
// it carries calls to the native side and decides where a right-click may
// open the web view's menu. The bindings script then publishes window.native.
(() => {
  'use strict';

  const handler = window.webkit && window.webkit.messageHandlers
    ? window.webkit.messageHandlers.velmora
    : undefined;

  // WebKitGTK (2.50) rejects a reply given with an error message with an
  // Error whose message is that text; the page is promised the plain text.
  function errorText(reason) {
    if (typeof reason === 'string') {
      return reason;
    }
    if (reason && typeof reason.message === 'string') {
      return reason.message;
    }
    return String(reason);
  }

  // The native side sends an error text that holds a NUL (which WebKit
  // would cut it at) as a JSON string, and one that starts with a quote so
  // that it is not mistaken for one; every other text comes as it is.
  function nativeErrorText(reason) {
    const text = errorText(reason);
    try {
      const decoded = JSON.parse(text);
      if (typeof decoded === 'string') {
        return decoded;
      }
    } catch {
      // not one of ours
    }
    return text;
  }

  function post(secret, name, args) {
    if (!handler) {
      return Promise.reject('native bridge is not available');
    }
    let reply;
    try {
      reply = handler.postMessage(JSON.stringify({ name, args, secret }));
    } catch (error) {
      return Promise.reject(errorText(error));
    }
    return Promise.resolve(reply).then(
      (value) => (value === undefined ? null : value),
      (reason) => Promise.reject(nativeErrorText(reason)),
    );
  }

  function freezeTree(node) {
    for (const child of Object.values(node)) {
      if (typeof child === 'object' && child !== null) {
        freezeTree(child);
      }
    }
    return Object.freeze(node);
  }

  let published = false;

  // Called once, by the bindings script, with the dotted names of the bound
  // methods and this launch's secret; later calls are refused so nothing can
  // swap the functions the page sees.
  function publish(secret, dottedNames) {
    if (published) {
      throw new Error('native bindings are already published');
    }
    published = true;
    const root = Object.create(null);
    for (const dotted of dottedNames) {
      const parts = dotted.split('.');
      const methodName = parts.pop();
      let node = root;
      for (const part of parts) {
        if (!Object.prototype.hasOwnProperty.call(node, part)) {
          node[part] = Object.create(null);
        }
        node = node[part];
      }
      node[methodName] = (...args) => post(secret, dotted, args);
    }
    Object.defineProperty(window, 'native', {
      value: freezeTree(root),
      writable: false,
      configurable: false,
      enumerable: true,
    });
  }

  Object.defineProperty(window, '__velmora', {
    value: Object.freeze({ publish }),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  // The right-click rule: the web view's menu only opens where it can do
  // something (editing, or copying a selection under the pointer).
  const textEntryTypes = new Set([
    '', 'text', 'search', 'url', 'tel', 'email', 'password', 'number',
    'date', 'datetime-local', 'month', 'time', 'week',
  ]);

  function fieldHasSelection(field) {
    try {
      return typeof field.selectionStart === 'number' && field.selectionStart !== field.selectionEnd;
    } catch (error) {
      return false;
    }
  }

  function isTextField(element) {
    if (element instanceof HTMLTextAreaElement) {
      return true;
    }
    return element instanceof HTMLInputElement && textEntryTypes.has(element.type);
  }

  function selectionLiesOn(element) {
    const selection = window.getSelection();
    if (!selection || selection.isCollapsed || selection.toString() === '') {
      return false;
    }
    for (let i = 0; i < selection.rangeCount; i += 1) {
      if (selection.getRangeAt(i).intersectsNode(element)) {
        return true;
      }
    }
    return false;
  }

  function menuCanServe(target) {
    const element = target instanceof Element ? target : target && target.parentElement;
    if (!element) {
      return false;
    }
    if (element.isContentEditable) {
      return true;
    }
    const field = element.closest('input, textarea');
    if (field && isTextField(field)) {
      if (!field.readOnly && !field.disabled) {
        return true;
      }
      if (fieldHasSelection(field)) {
        return true;
      }
    }
    return selectionLiesOn(element);
  }

  // Tab past the page's last control (or Shift+Tab before its first) comes
  // round to the first (the last). Workaround: WebKitGTK 2.50 hands the
  // focus on to the window, which has no other widget to give it to and
  // gives it back to the view itself: a stop where nothing shows focused and
  // a screen reader announces only the view, a nameless object, before the
  // next Tab comes back to the page. An explicit tab order (tabindex above
  // 0) is left to WebKit. Goes with the GTK 3 port.
  const tabbableSelector = 'a[href], button, input, select, textarea, [tabindex]';

  function tabbables() {
    return [...document.querySelectorAll(tabbableSelector)].filter(
      (element) => element.tabIndex >= 0 && !element.disabled && element.getClientRects().length > 0,
    );
  }

  function follows(element, reference) {
    return (reference.compareDocumentPosition(element) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
  }

  window.addEventListener('keydown', (event) => {
    // Shift+Tab comes from GDK as ISO_Left_Tab; its key code is Tab's either way.
    const tab = event.key === 'Tab' || event.keyCode === 9;
    if (!tab || event.altKey || event.ctrlKey || event.metaKey) {
      return;
    }
    const from = document.activeElement;
    if (!from || from === document.body) {
      return;  // WebKit starts at the first or last control itself
    }
    const all = tabbables();
    if (all.length === 0 || all.some((element) => element.tabIndex > 0)) {
      return;
    }
    const ahead = all.filter((element) =>
      event.shiftKey ? follows(from, element) : follows(element, from));
    if (ahead.length > 0) {
      return;
    }
    event.preventDefault();
    (event.shiftKey ? all[all.length - 1] : all[0]).focus();
  }, true);

  // Capture phase, so the rule holds even where the page stops the event.
  window.addEventListener('contextmenu', (event) => {
    if (!menuCanServe(event.target)) {
      event.preventDefault();
    }
  }, true);
})();
