// What the title bar offers: everything while a user is signed in; only the drag area, the
// window buttons (and the settings, signed out) behind the login gate or the lock screen. The
// stylesheet hides the marked buttons from the body's data-guard.

// mode: '' (signed in), 'gate' (signed out) or 'locked'.
export function setGuard(mode) {
  if (mode) document.body.setAttribute('data-guard', mode);
  else document.body.removeAttribute('data-guard');
}
