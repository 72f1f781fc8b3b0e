// What the page remembers across visits: small settings in localStorage,
// the visitor's sound bank (its name and bytes) in IndexedDB.
const PREFIX = 'varnook.';

export const settings = {
  get(name, fallback) {
    try {
      const value = localStorage.getItem(PREFIX + name);
      return value === null ? fallback : JSON.parse(value);
    } catch {
      return fallback;  // storage off, or a value of an older page
    }
  },
  set(name, value) {
    try {
      localStorage.setItem(PREFIX + name, JSON.stringify(value));
    } catch { /* storage off or full: forgotten, as without it */ }
  },
};

function database() {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open('varnook', 1);
    request.onupgradeneeded = () => request.result.createObjectStore('banks');
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

async function transaction(mode, work) {
  const db = await database();
  return new Promise((resolve, reject) => {
    const t = db.transaction('banks', mode);
    const request = work(t.objectStore('banks'));
    t.oncomplete = () => {
      db.close();
      resolve(request.result);
    };
    t.onerror = () => reject(t.error);
  });
}

// { name, bytes } or undefined.
export const savedBank = () => transaction('readonly', (store) => store.get('chosen')).catch(() => undefined);
export const saveBank = (name, bytes) => transaction('readwrite', (store) => store.put({ name, bytes }, 'chosen'));
