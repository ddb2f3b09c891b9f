// Files dropped from another application, and pictures pasted from one. The web view gives the
// page such a drop without its files and such a paste without its picture, so the shell keeps
// what the drop named (or the clipboard held at the paste keystroke) and hands the page those
// files itself, read as far as the review reads them; the page names no path. Each arrives as a
// DroppedFile, which the file review reads like a File. DOM-free.
import { invoke } from "./api.js";

/** The shell's own command that gives the files of the last drop, once. */
export const DROPPED_FILES_COMMAND = "dropped_files";
/** The shell's own command that gives the clipboard's picture, once, just after a paste keystroke. */
export const PASTED_IMAGE_COMMAND = "pasted_image";

function bytesOf(base64) {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** One dropped file as the shell read it: its name, type and whole size, and what was read of it. */
export class DroppedFile {
  constructor({ name, type, size, data, error } = {}) {
    this.name = typeof name === "string" ? name : "";
    this.type = typeof type === "string" ? type : "";
    this.size = Number.isFinite(size) && size >= 0 ? size : 0;
    this._data = typeof data === "string" ? data : null;
    this._error = typeof error === "string" && error !== "" ? error : null;
  }

  /** The base64 text of what was read; rejects when the file could not be read or was not. */
  async base64() {
    if (this._error !== null) throw new Error(this._error);
    if (this._data === null) throw new Error("not read");
    return this._data;
  }

  /** What was read, decoded as UTF-8 (invalid sequences as U+FFFD, as a File's text() does). */
  async text() {
    return new TextDecoder().decode(bytesOf(await this.base64()));
  }
}

async function handedFiles(command) {
  let reply;
  try {
    reply = await invoke(command);
  } catch {
    return [];
  }
  return Array.isArray(reply)
    ? reply.filter((f) => f !== null && typeof f === "object").map((f) => new DroppedFile(f))
    : [];
}

/** The files of the last drop, once; none when there are none or the shell cannot say. */
export function droppedFiles() {
  return handedFiles(DROPPED_FILES_COMMAND);
}

/** The picture of the paste just made, as one file; none when there is none or the shell cannot say. */
export function pastedImage() {
  return handedFiles(PASTED_IMAGE_COMMAND);
}
