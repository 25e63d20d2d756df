// Access to the program: window.orvanlink (App.<Method>(...args) -> Promise), defined by the
// bridge script that every shell loads before the page. It is looked up at every use, so a page
// opened outside the program keeps working with its fixed regions and says that the runtime is
// missing.

export const MSG_RUNTIME_NOT_READY = 'Runtime aplikasi belum siap. Coba lagi sebentar.';
export const MSG_RUNTIME_MISSING =
  'Runtime aplikasi tidak terdeteksi. Buka OrvanLink Launcher melalui file program (executable)-nya.';

export function bridge() {
  return window.orvanlink || null;
}

// Calls a bound method; a missing bridge or method, or a throw, becomes a rejection.
export function call(method, ...args) {
  return new Promise((resolve, reject) => {
    const b = bridge();
    if (!b || !b.App || typeof b.App[method] !== 'function') {
      reject(new Error(MSG_RUNTIME_NOT_READY));
      return;
    }
    Promise.resolve(b.App[method](...args)).then(resolve, reject);
  });
}

// A call whose failure only means "use this instead".
export function callOr(fallback, method, ...args) {
  return call(method, ...args).catch(() => fallback);
}

export function errText(e) {
  if (e == null) return '';
  if (typeof e === 'string') return e;
  return e.message != null ? String(e.message) : String(e);
}
