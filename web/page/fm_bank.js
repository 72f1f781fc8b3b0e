// The FM sound's instrument bank: the default GENMIDI bank, or a game's
// timbre library (.AD, .OPL) from the files chosen or dropped, or chosen on
// its own. A bank is read by the module before it is taken; one that the
// module refuses leaves the bank as it was. Until the FM sound is in use
// (`active`) a bank is only offered and wanted, not read.
export const DEFAULT_NAME = 'GENMIDI (Freedoom)';
export const isFmBank = (name) => /\.(ad|opl)$/i.test(name);

export class FmBank {
  name = DEFAULT_NAME;
  active = false;
  fillMissing = false;  // timbres a game's bank lacks play from the default bank, where the game was silent
  offered = [];  // [{ name, file }]
  #taken = null;  // the offer in use, null for the default
  #bytes = null;
  #wanted = null;
  #settling = null;
  #check;
  onChange = () => {};  // told of every change of the bank or of what is wanted, with the error of a bank refused

  // check(bytes) rejects with the module's reason.
  constructor(check) {
    this.#check = check;
  }

  get wanted() {
    return this.#wanted;
  }

  // A bank among the visitor's files, wanted if the default is.
  offer(file) {
    const offer = { name: file.name, file };
    this.offered.push(offer);
    if (this.#wanted === null) this.want(offer);
    else this.onChange();
    return offer;
  }

  // An offer, or null for the default; read at once when in use.
  want(offer) {
    this.#wanted = offer;
    this.onChange();
    return this.active ? this.settle().catch(() => {}) : Promise.resolve();
  }

  // Takes the wanted bank if the module reads it; else wants the one taken again.
  settle() {
    this.#settling ??= this.#settle().finally(() => { this.#settling = null; });
    return this.#settling;
  }

  async #settle() {
    while (this.#wanted !== this.#taken) {
      const offer = this.#wanted;
      if (offer === null) {
        this.name = DEFAULT_NAME;
        this.#taken = null;
        this.#bytes = null;
        this.onChange();
        continue;
      }
      const bytes = new Uint8Array(await offer.file.arrayBuffer());
      try {
        await this.#check(bytes);
      } catch (error) {
        if (this.#wanted === offer) this.#wanted = this.#taken;
        this.onChange(new Error(`${offer.name} is not an FM bank that can be read (${error.message ?? error})`));
        continue;
      }
      this.#taken = offer;
      this.#bytes = bytes;
      this.name = offer.name;
      this.onChange();
    }
  }

  // The bank's bytes for the module, null for the default.
  async bytes() {
    await this.settle();
    return this.#bytes;
  }
}

// The page's bank choice (a select and a file input) for the bank; errors
// go to `error` (an element), the note of what plays to `name`.
export function showFmBanks(bank, { select, input, error }) {
  const fill = () => {
    select.replaceChildren(new Option(`${DEFAULT_NAME}, the default`, ''),
      ...bank.offered.map((offer, n) => new Option(`${offer.name}, from your files`, String(n))));
    select.value = bank.wanted ? String(bank.offered.indexOf(bank.wanted)) : '';
  };
  select.addEventListener('change', () => {
    error.hidden = true;
    bank.want(select.value === '' ? null : bank.offered[Number(select.value)]);
  });
  input.addEventListener('change', () => {
    const [file] = input.files;
    input.value = '';
    if (!file) return;
    error.hidden = true;
    bank.want(bank.offer(file));
  });
  fill();
  return (problem) => {
    fill();
    if (problem) {
      error.textContent = `${problem.message}; still using ${bank.name}.`;
      error.hidden = false;
    }
  };
}
