// Every file of what was dropped: files, and folders to their last
// subfolder, each with its path. A directory reader gives at most 100
// entries a call, so each is read until it gives none; folders wait on a
// list, not in the call stack.
function readAll(reader) {
  return new Promise((resolve, reject) => {
    const entries = [];
    const more = () => reader.readEntries((batch) => {
      if (batch.length === 0) resolve(entries);
      else {
        entries.push(...batch);
        more();
      }
    }, reject);
    more();
  });
}

const fileOf = (entry) => new Promise((resolve, reject) => entry.file(resolve, reject));

// [{ file, path }] of a drop's DataTransfer, in path order within folders.
export async function droppedFiles(dataTransfer) {
  const entries = [...dataTransfer.items].map((item) => item.webkitGetAsEntry?.()).filter(Boolean);
  if (entries.length === 0) return [...dataTransfer.files].map((file) => ({ file, path: file.name }));
  const found = [];
  const waiting = [...entries];
  while (waiting.length) {
    const entry = waiting.shift();
    if (entry.isFile) found.push({ file: await fileOf(entry), path: entry.fullPath.replace(/^\//, '') });
    else if (entry.isDirectory) {
      const children = await readAll(entry.createReader());
      waiting.unshift(...children.sort((a, b) => a.name.localeCompare(b.name)));
    }
  }
  return found;
}

// [{ file, path }] of a file input, a folder's files in path order.
export function chosenFiles(input) {
  return [...input.files].map((file) => ({ file, path: file.webkitRelativePath || file.name }))
    .sort((a, b) => a.path.localeCompare(b.path));
}
