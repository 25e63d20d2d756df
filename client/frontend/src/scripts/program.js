// The page's interface to the program: one function per bound method the page uses, and its
// events. No other module names a bound method. window.orvanlink (App.<Method>(...args) ->
// Promise, on(event, fn)) is defined by the bridge script that every shell loads before the
// page; it is looked up at every use, so a page opened outside the program keeps working with
// its fixed regions and says that the runtime is missing.

export const MSG_RUNTIME_NOT_READY = 'Runtime aplikasi belum siap. Coba lagi sebentar.';
export const MSG_RUNTIME_MISSING =
  'Runtime aplikasi tidak terdeteksi. Buka OrvanLink Launcher melalui file program (executable)-nya.';

function bridge() {
  return window.orvanlink || null;
}

// True when the page runs inside the program.
export function hasProgram() {
  return !!bridge();
}

// A missing bridge or method, or a throw, becomes a rejection.
function call(method, ...args) {
  return new Promise((resolve, reject) => {
    const b = bridge();
    if (!b || !b.App || typeof b.App[method] !== 'function') {
      reject(new Error(MSG_RUNTIME_NOT_READY));
      return;
    }
    Promise.resolve(b.App[method](...args)).then(resolve, reject);
  });
}

// For a call whose failure only means "use this instead".
export function or(fallback, promise) {
  return promise.catch(() => fallback);
}

export function errText(e) {
  if (e == null) return '';
  if (typeof e === 'string') return e;
  return e.message != null ? String(e.message) : String(e);
}

// The window.
export const version = () => call('Version');
export const isMaximised = () => call('IsMaximised');
export const toggleMaximise = () => call('ToggleMaximise');
export const minimiseWindow = () => call('MinimiseWindow');
export const closeWindow = () => call('CloseWindow');

// Server, settings and the tool kinds this PC can start.
export const status = () => call('Status');
export const getSettings = () => call('GetSettings');
export const saveSettings = (settings) => call('SaveSettings', settings);
export const testServer = () => call('TestServer');
export const testExePath = (path) => call('TestExePath', path);
export const approvePath = (path, appType) => call('ApprovePath', path, appType);
export const revokePath = (path) => call('RevokePath', path);
export const getToolKinds = () => call('GetToolKinds');

// Sign-in and the lock.
export const login = (user, password) => call('Login', user, password);
export const logout = () => call('Logout');
export const isLoggedIn = () => call('IsLoggedIn');
export const currentUser = () => call('CurrentUser');
export const lock = () => call('Lock');
export const isLocked = () => call('IsLocked');
export const unlock = (password) => call('Unlock', password);

// The catalog.
export const sync = () => call('Sync');
export const search = (query) => call('Search', query);
export const getCatalogRevision = () => call('GetCatalogRevision');
// What changed since the revision the page holds (of the run that gave it, '' when unknown;
// -1: the whole catalog).
export const getCatalogChanges = (revision, run) => call('GetCatalogChanges', revision, String(run));
export const getDevices = () => call('GetDevices');
export const getCategories = () => call('GetCategories');
export const getLocations = () => call('GetLocations');

// Launches: by identifiers only; the program looks the entry up in its own catalog.
export const launchEntry = (deviceId, entryId) => call('LaunchEntry', String(deviceId), String(entryId));
export const getProcesses = () => call('GetProcesses');
export const killProcess = (pid) => call('KillProcess', pid);
export const checkReachability = (deviceIds) => call('CheckReachability', deviceIds);

// The signed-in user's favourites and recent launches.
export const getUserLists = () => call('GetUserLists');
export const setFavourite = (deviceId, on) => call('SetFavourite', String(deviceId), on === true);
export const noteLaunch = (deviceId, entryId) => call('NoteLaunch', String(deviceId), String(entryId));

function listen(event, fn) {
  const b = bridge();
  if (b && typeof b.on === 'function') b.on(event, fn);
}
// A started or ended tool; while the program is locked only {action: "changed"}.
export const onProcessEvent = (fn) => listen('app:process', fn);
// The end of one reachability check (never sent while the program is locked).
export const onReachEvent = (fn) => listen('app:reach', fn);

// The self-test (the program `orvanlink-selftest`): its two methods exist only in its run.
export function hasSelfTest() {
  const b = bridge();
  return !!(b && b.App && typeof b.App.SelfTestPlan === 'function');
}
export const selfTestPlan = () => call('SelfTestPlan');
export const selfTestResult = (reportJson) => call('SelfTestResult', reportJson);
