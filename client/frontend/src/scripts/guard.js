// What the title bar offers: everything while a user is signed in; only the drag area, the
// window buttons (and the settings, signed out) behind the login gate or the lock screen. The
// stylesheet hides the marked buttons from the body's data-guard.

let current = '';

// mode: '' (signed in), 'gate' (signed out) or 'locked'.
export function setGuard(mode) {
  current = mode || '';
  if (mode) document.body.setAttribute('data-guard', mode);
  else document.body.removeAttribute('data-guard');
}

// Behind the login gate nobody is signed in: the program refuses to sync, so nothing asks it.
export const signedOut = () => current === 'gate';
