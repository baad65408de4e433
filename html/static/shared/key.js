// The communication key as every page of this origin keeps it: typed into the key form, given in
// a link's #key=…, or remembered from an earlier visit.
import { makeCipher } from './cipher.js';

// One entry for the console, the big screen and the pads: the console's links hand it on.
const KEY_STORE = 'contract.console.key';

// A key as typed or pasted: spaces around it (a copied line, a phone's keyboard) are never part of it.
export const cleanKey = (text) => String(text ?? '').trim();
export const rememberedKey = () => localStorage.getItem(KEY_STORE) || '';
export const rememberKey = (key) => localStorage.setItem(KEY_STORE, key);

const usable = (key) => {
  try {
    makeCipher(key);
    return true;
  } catch {
    return false;
  }
};

// A pad link's own token for its slot: "#key=…&t=…". Kept per pad id, as a phone may have
// scanned several slots' codes over an event.
const TOKEN_STORE = 'contract.pad.token.';
export const rememberedToken = (padId) => (padId ? localStorage.getItem(TOKEN_STORE + padId) || '' : '');
export const rememberToken = (padId, token) => { if (padId && token) localStorage.setItem(TOKEN_STORE + padId, token); };

// One value of the address's fragment, read by hand: URLSearchParams would turn a "+" of the key
// into a space.
function fragmentValue(name) {
  const match = new RegExp(`(?:^#|&)${name}=([^&]*)`).exec(location.hash);
  try { return match ? cleanKey(decodeURIComponent(match[1])) : ''; } catch { return ''; }
}

// The key given in the address wins and is remembered, and so is a pad link's token for the pad
// the address names; both are then removed from the address bar so that they do not stay on a
// screen the audience sees. Returns the key, or '' when there is none.
function takeAddressKey() {
  const fromAddress = fragmentValue('key');
  const token = fragmentValue('t');
  if (!fromAddress && !token) return '';
  if (fromAddress) rememberKey(fromAddress);
  rememberToken(Number(new URLSearchParams(location.search).get('client')) || 0, token);
  history.replaceState(null, '', location.pathname + location.search);
  return fromAddress;
}

// The key to start with: from the address, or remembered; '' when none fits (then ask for it).
export function storedKey() {
  takeAddressKey();
  const key = rememberedKey();
  return usable(key) ? key : '';
}

// A link with #key=… opened in a tab already showing the page only changes the hash: the page
// is not loaded again, so the new key is handed to `use` here (a token is remembered by then).
export function watchAddressKey(use) {
  addEventListener('hashchange', () => {
    const key = takeAddressKey();
    if (key && usable(key)) use(key);
  });
}

// Forgets a key the server refused (any key when none is named), so that the next visit asks
// instead of failing again; a key stored meanwhile by another page of this origin is kept.
export function forgetKey(key) {
  const stored = localStorage.getItem(KEY_STORE);
  if (stored !== null && (key === undefined || stored === key || !usable(stored))) localStorage.removeItem(KEY_STORE);
}
