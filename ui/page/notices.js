// Notices: the caption row doubles as a one-line notice area, for the instrument's messages and
// the kit's.
import { EVENT } from "page-protocol";
import { $, isObject, lower } from "./util.js";

const NOTICE_NEXT_MS = 4000;
const NOTICE_CLEAR_MS = 6000;
// Kit messages longer than this (UTF-16 units, as the page counts) are cut with an ellipsis.
const KIT_LINE_MAX = 60;

let queue = [];
let lastMessages = null;
let noticeTimer = null;

function cancelNoticeTimer() {
  if (noticeTimer !== null) clearTimeout(noticeTimer);
  noticeTimer = null;
}

// `whole` is the text before it was cut to one line, when it was.
function showNotice(text, whole = text) {
  const kind = text.startsWith("error:") ? "e" : text.startsWith("warning:") ? "w" : "i";
  cancelNoticeTimer();
  const line = $("ntext");
  line.className = kind;
  line.textContent = text;
  $("ndis").hidden = kind !== "e";
  $("notice").hidden = false;
  $("cap").hidden = true;
  // A text cut short, here or by the row's width, reads whole on hover.
  if (whole !== text || line.scrollWidth > line.clientWidth) line.title = whole;
  else line.removeAttribute("title");
  if (queue.length) noticeTimer = setTimeout(nextNotice, NOTICE_NEXT_MS);
  else if (kind !== "e") noticeTimer = setTimeout(nextNotice, NOTICE_CLEAR_MS);
}

function clearNotice() {
  cancelNoticeTimer();
  $("notice").hidden = true;
  $("cap").hidden = false;
}

function nextNotice() {
  if (queue.length) showNotice(queue.shift());
  else clearNotice();
}

export function takeMessages(m) {
  if (!isObject(m) || "error" in m || !Array.isArray(m.items)) return;
  const key = m.version + "|" + JSON.stringify(m.items);
  if (key === lastMessages) return;
  lastMessages = key;
  queue = [];
  for (const item of m.items) if (isObject(item) && typeof item.text === "string" && item.text !== "") queue.push(item.text.toLowerCase());
  if (queue.length) nextNotice();
}

export function bindNotices() {
  $("ndis").addEventListener("click", nextNotice);

  JIX.onKitMessage((message) => {
    if (!isObject(message) || !message.text) return;
    const prefix = message.kind === "error" ? "error: " : message.kind === "warning" ? "warning: " : "";
    const line = prefix + lower(message.text);
    showNotice(line.length > KIT_LINE_MAX ? line.slice(0, KIT_LINE_MAX - 1) + "\u2026" : line, line);
  });
}

export const followMessages = () => JIX.onEvent(EVENT.messages, takeMessages);
