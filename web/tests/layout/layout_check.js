// The layout check: what a user would see as a broken layout, found in the live page.
//
// One standalone script, no imports and no build step, so that the Playwright harness (Chromium)
// and the desktop self-test (WebKitGTK) inject the same text. It defines
//
//   globalThis.__tallyvaneLayoutCheck(options) -> findings
//
// synchronously. Each finding is a plain JSON object {kind, path, text, detail, rect}, kind one of
//   "broken-word"      a word whose letters are drawn on more than one line;
//   "overflow"         content wider (or taller) than the box that clips it, or past the panel's
//                      edge; a text cut by `text-overflow: ellipsis` counts as intended unless
//                      `options.ellipsis` lists where an ellipsis is part of the design;
//   "clipped-icon"     an svg or img cut by an ancestor that clips, or by the panel's edge;
//   "overlapping-text" text drawn over other text, or text and its chip or button running under
//                      another box that paints a background or border around its text;
//   "split-unit"       a number and the word after it (its unit, or the next part of a duration)
//                      drawn on two lines;
//   "bidi-sign"        in right-to-left text, a sign (< > ~ ± + −), a leading currency symbol or a
//                      percent sign drawn on the wrong side of its number;
//   "bidi-punctuation" in right-to-left text, a sentence's final punctuation drawn on the side
//                      where its sentence does not end;
//   "orphan"           in Japanese, a paragraph whose last line holds one or two characters.
//
// Options (all optional):
//   root      element or selector to check (default: the document's body); while a modal dialog
//             is open only the dialog is checked: everything else is under its backdrop;
//   bounds    element or selector whose box is the panel (default: the window's width);
//   ellipsis  selectors where an ellipsis is part of the design (default: every ellipsis is);
//   wrap      selectors whose text may break anywhere (diagnostics);
//   sideways  selectors of boxes meant to scroll sideways (pre-formatted text kept as written);
//   overlays  selectors of layers meant to cover content (menus, option lists): text under them
//             is not overlapping text;
//   ignore    selectors left out entirely.
//
// Words. A word is a run of letters, marks and digits, joined by no-break spaces and by ' ’ . ,
// between two of them; everything else (spaces, hyphens, slashes, soft hyphens, zero-width
// spaces) is a place where a line may break. Chinese and Japanese characters are never part of a
// word, because those scripts break between any two characters; Arabic words are words like Latin
// ones. Long unbroken strings that are no words a user reads (addresses, keys, paths, ids) may wrap:
// a whitespace-separated token that holds \ @ or _, a / or : followed by more, a dot between two
// characters in 8 characters or more, letters and digits mixed over 12 characters or more, or
// any 40 characters or more.
// Japanese words are told by the engine's word segmenter (Intl.Segmenter, in both engines), and a
// Japanese word drawn on two lines is a broken word too; zero-width spaces, the page's phrase
// breaks, are no part of what is segmented.
//
// Numbers and units. Text is cut at its breakable spaces (not at no-break ones); a piece that ends
// in a number (a part holding a digit, not followed by punctuation) and the piece after it, when
// that begins with a letter or a digit, must be drawn on one line.
//
// Right to left. In text whose direction is right to left, a sign or leading currency before a
// number is drawn left of its first digit and a percent sign right of its last, as the number
// reads. A sentence's final . ! ? is drawn where the sentence ends: right of its last letter
// when the sentence begins and ends in a left-to-right script, left of it when it begins and ends
// in a right-to-left one (a sentence mixing them at its ends is left alone).
(() => {
  const kinds = ["broken-word", "overflow", "clipped-icon", "overlapping-text", "split-unit", "bidi-sign", "bidi-punctuation", "orphan"];
  const cjk = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}\u3000-\u303f\u30fc\uff00-\uffef]/u;
  const word_char = /[\p{L}\p{M}\p{N}]/u;
  const joiner = /[\u00a0\u202f'’.,]/u;
  const japanese_text = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\u30fc]/u;
  // Bidirectional marks and isolates: they draw nothing.
  const marks = /[\u200e\u200f\u061c\u2066-\u2069]/gu;
  const tolerance = 1;

  function as_element(value, fallback) {
    if (value === undefined || value === null) return fallback;
    if (typeof value === "string") return document.querySelector(value);
    return value;
  }

  function matches_any(element, selectors) {
    for (const selector of selectors) {
      if (element.closest(selector) !== null) return true;
    }
    return false;
  }

  function open_modal() {
    for (const dialog of document.querySelectorAll("dialog[open]")) {
      let modal = false;
      try {
        modal = dialog.matches(":modal");
      } catch {
        modal = true; // an engine without :modal: an open dialog of this page is always modal
      }
      if (modal) return dialog;
    }
    return null;
  }

  function check(options = {}) {
    const styles = new Map();
    const style = (element) => {
      let found = styles.get(element);
      if (found === undefined) {
        found = getComputedStyle(element);
        styles.set(element, found);
      }
      return found;
    };

    let root = as_element(options.root, document.body);
    if (root === null) throw new Error(`layout check: no element ${String(options.root)}`);
    const modal = open_modal();
    if (modal !== null && root.contains(modal)) root = modal;
    const bounds_element = as_element(options.bounds, null);
    const panel = bounds_element === null
      ? { left: 0, right: document.documentElement.clientWidth }
      : bounds_element.getBoundingClientRect();
    const ellipsis = options.ellipsis;
    const wrap = options.wrap ?? [];
    const sideways = options.sideways ?? [];
    const overlays = options.overlays ?? [];
    const ignore = options.ignore ?? [];

    const findings = [];
    const add = (kind, element, text, detail, rect) =>
      findings.push({
        kind,
        path: path_of(element),
        text: clip_text(text),
        detail,
        rect: rect && { x: Math.round(rect.left), y: Math.round(rect.top), width: Math.round(rect.width), height: Math.round(rect.height) },
      });

    // ---- what is drawn at all ----
    const clips_x = (s) => s.overflowX !== "visible";
    const clips_y = (s) => s.overflowY !== "visible";
    const scrolls = (s) => ["auto", "scroll"].includes(s.overflowX) || ["auto", "scroll"].includes(s.overflowY);

    // The ancestors whose overflow can clip `element`: an absolutely placed box escapes the clip of
    // the ancestors below its containing block, a fixed one that of every ancestor but a transformed.
    function clipping_ancestors(element) {
      const found = [];
      let placed = style(element).position;
      for (let node = element.parentElement; node !== null; node = node.parentElement) {
        const s = style(node);
        const holds =
          placed === "fixed" ? s.transform !== "none" : placed === "absolute" ? s.position !== "static" || s.transform !== "none" : true;
        if (holds) {
          if (clips_x(s) || clips_y(s)) found.push(node);
          placed = s.position;
        }
        if (node === document.body) break;
      }
      return found;
    }

    const hidden_cache = new Map();
    // Hidden: not drawn (no box, or inside a closed disclosure), invisible, fully transparent, or a
    // box of at most one pixel (the screen-reader-only pattern), itself or through an ancestor.
    function hidden(element) {
      if (hidden_cache.has(element)) return hidden_cache.get(element);
      let result;
      const s = style(element);
      const parent = element.parentElement;
      const folded = parent !== null && parent.tagName === "DETAILS" && !parent.open && parent.querySelector(":scope > summary") !== element;
      if (folded || s.display === "none" || s.opacity === "0" || s.contentVisibility === "hidden") result = true;
      else if (element !== root && parent !== null && hidden(parent)) result = true;
      else if (s.visibility !== "visible") result = true;
      else {
        const box = element.getBoundingClientRect();
        const tiny = (clips_x(s) || clips_y(s)) && (box.width <= 1 || box.height <= 1);
        result = tiny || (s.clip !== "auto" && s.clip !== "" && s.position === "absolute" && (box.width <= 1 || box.height <= 1));
      }
      hidden_cache.set(element, result);
      return result;
    }

    const unread = ["SCRIPT", "STYLE", "NOSCRIPT", "TEMPLATE", "TEXTAREA", "INPUT", "SELECT", "OPTION"];
    const skipped = (element) => unread.includes(element.tagName) || matches_any(element, ignore);

    // ---- text nodes ----
    const texts = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
      const parent = node.parentElement;
      if (parent === null || node.data.trim() === "") continue;
      if (skipped(parent) || hidden(parent)) continue;
      if (parent.closest("svg") !== null) continue;
      texts.push(node);
    }

    // ---- broken words ----
    const range = document.createRange();
    const lines_of = (node, start, end) => {
      range.setStart(node, start);
      range.setEnd(node, end);
      const rects = [...range.getClientRects()].filter((rect) => rect.width > 0 && rect.height > 0);
      const lines = [];
      for (const rect of rects) {
        const middle = rect.top + rect.height / 2;
        if (!lines.some((line) => Math.abs(line - middle) < rect.height / 2)) lines.push(middle);
      }
      return { count: lines.length, rects };
    };

    for (const node of texts) {
      const parent = node.parentElement;
      if (matches_any(parent, wrap)) continue;
      if (lines_of(node, 0, node.data.length).count < 2) continue;
      for (const word of words_of(node.data)) {
        const { count, rects } = lines_of(node, word.start, word.end);
        if (count < 2) continue;
        add("broken-word", parent, word.text, `the word is drawn on ${count} lines`, union(rects));
      }
    }

    // ---- where characters are drawn ----
    // The box of the character at `index` (a surrogate pair counts as one), or null when it draws
    // nothing (a bidirectional mark, a zero-width space).
    const char_box = (node, index) => {
      const code = node.data.codePointAt(index);
      range.setStart(node, index);
      range.setEnd(node, index + (code > 0xffff ? 2 : 1));
      const rect = [...range.getClientRects()].find((box) => box.width > 0 && box.height > 0);
      return rect === undefined ? null : rect;
    };
    const same_line = (a, b) => Math.abs(a.top + a.height / 2 - (b.top + b.height / 2)) < Math.min(a.height, b.height) / 2;
    const middle_x = (rect) => rect.left + rect.width / 2;
    const language_of = (element) => element.closest("[lang]")?.getAttribute("lang") ?? "";
    const japanese = (element) => /^ja\b/i.test(language_of(element));

    // ---- Japanese words ----
    let segmenter;
    for (const node of texts) {
      const parent = node.parentElement;
      if (matches_any(parent, wrap) || !japanese(parent) || !japanese_text.test(node.data)) continue;
      if (lines_of(node, 0, node.data.length).count < 2) continue;
      if (segmenter === undefined) segmenter = typeof Intl.Segmenter === "function" ? new Intl.Segmenter("ja", { granularity: "word" }) : null;
      if (segmenter === null) break;
      // Zero-width spaces are left out of what is segmented; `at` maps back to the node's offsets.
      const at = [];
      let plain = "";
      for (let index = 0; index < node.data.length; index += 1) {
        if (node.data[index] === "\u200b") continue;
        at.push(index);
        plain += node.data[index];
      }
      for (const segment of segmenter.segment(plain)) {
        if (!segment.isWordLike || segment.segment.length < 2 || !japanese_text.test(segment.segment)) continue;
        const start = at[segment.index];
        const end = at[segment.index + segment.segment.length - 1] + 1;
        const { count, rects } = lines_of(node, start, end);
        if (count < 2) continue;
        add("broken-word", parent, segment.segment, `the Japanese word is drawn on ${count} lines`, union(rects));
      }
    }

    // ---- numbers split from their units ----
    for (const node of texts) {
      const parent = node.parentElement;
      if (matches_any(parent, wrap)) continue;
      if (!/\p{Nd}/u.test(node.data) || lines_of(node, 0, node.data.length).count < 2) continue;
      const pieces = [...node.data.matchAll(/[^ \t\n\r\u1680\u2000-\u200b\u205f\u3000]+/gu)];
      for (let index = 1; index < pieces.length; index += 1) {
        const number = pieces[index - 1];
        const unit = pieces[index];
        const unit_text = unit[0].replace(marks, "");
        // The number is the last part of its piece (after its last no-break space), not followed by
        // punctuation: "30 days, 3h" ends a quantity before the comma.
        const tail = number[0].replace(marks, "").split(/[\u00a0\u202f]/u).at(-1);
        if (!/\p{Nd}/u.test(tail) || /[,;.:)\]]$/u.test(tail) || !/^[\p{L}\p{N}]/u.test(unit_text) || may_wrap(number[0]) || may_wrap(unit_text)) continue;
        const last = last_drawn(node, number.index, number.index + number[0].length);
        const first = first_drawn(node, unit.index, unit.index + unit[0].length);
        if (last === null || first === null || same_line(last, first)) continue;
        add("split-unit", parent, `${number[0]} ${unit[0]}`.replace(marks, ""), "the number and its unit are drawn on two lines", union([last, first]));
      }
    }
    function first_drawn(node, start, end) {
      for (let index = start; index < end; index += 1) {
        const rect = char_box(node, index);
        if (rect !== null) return rect;
      }
      return null;
    }
    function last_drawn(node, start, end) {
      for (let index = end - 1; index >= start; index -= 1) {
        const rect = char_box(node, index);
        if (rect !== null) return rect;
      }
      return null;
    }

    // ---- right to left: signs and final punctuation ----
    for (const node of texts) {
      const parent = node.parentElement;
      if (style(parent).direction !== "rtl") continue;
      const text = node.data;
      const wrong = (what, detail, index, other) => {
        const a = char_box(node, index);
        const b = char_box(node, other);
        if (a === null || b === null || !same_line(a, b)) return;
        if (detail.left ? middle_x(a) < middle_x(b) : middle_x(a) > middle_x(b)) return;
        add(what, parent, text.slice(Math.min(index, other), Math.max(index, other) + 1).replace(marks, ""), detail.text, union([a, b]));
      };
      for (const found of text.matchAll(/([<>~≈±+\u2212]|\p{Sc})[\p{Sc}\s\u200e\u200f\u061c\u2066-\u2069]*\p{Nd}/gu)) {
        const digit = found.index + found[0].length - 1;
        wrong("bidi-sign", { left: true, text: `"${found[1]}" is drawn right of its number` }, found.index, digit);
      }
      for (const found of text.matchAll(/\p{Nd}[\u200e\u200f\u061c\u2066-\u2069]*[%\u066a\u2030]/gu)) {
        wrong("bidi-sign", { left: false, text: "the percent sign is drawn left of its number" }, found.index + found[0].length - 1, found.index);
      }
      for (const found of text.matchAll(/[\p{L}\p{N}][\u200e\u200f\u061c\u2066-\u2069]*[.!?\u061f](?=[\s\u2066-\u2069]*$|\s)/gu)) {
        const stop = found.index + found[0].length - 1;
        const begun = Math.max(0, ...[...text.slice(0, found.index).matchAll(/[.!?\u061f]\s/gu)].map((end) => end.index + end[0].length));
        const first = strong_of(text.slice(begun, stop));
        const last = strong_of([...text.slice(begun, stop)].reverse().join(""));
        if (first === null || first !== last) continue;
        const detail = first === "ltr" ? "the sentence ends on its right, its punctuation is drawn left of it" : "the sentence ends on its left, its punctuation is drawn right of it";
        wrong("bidi-punctuation", { left: first === "rtl", text: detail }, stop, found.index);
      }
    }
    function strong_of(text) {
      const found = /[\p{Script=Latin}\p{Script=Greek}\p{Script=Cyrillic}]|[\p{Script=Arabic}\p{Script=Hebrew}\p{Script=Syriac}\p{Script=Thaana}]/u.exec(text);
      if (found === null) return null;
      return /[\p{Script=Latin}\p{Script=Greek}\p{Script=Cyrillic}]/u.test(found[0]) ? "ltr" : "rtl";
    }

    // ---- Japanese orphans ----
    // A paragraph is the nearest box around a text that is not an inline one; its last line
    // must hold more than two characters when it has more than one line.
    const paragraphs = new Map();
    for (const node of texts) {
      if (matches_any(node.parentElement, wrap)) continue;
      let block = node.parentElement;
      while (block !== root && ["inline", "contents"].includes(style(block).display) && block.parentElement !== null) block = block.parentElement;
      if (!japanese(block)) continue;
      if (!paragraphs.has(block)) paragraphs.set(block, []);
      paragraphs.get(block).push(node);
    }
    for (const [block, nodes] of paragraphs) {
      if (!nodes.some((node) => japanese_text.test(node.data))) continue;
      let line = null;
      let count = 0;
      let lines = 0;
      let ended = false;
      const tail = [];
      for (let n = nodes.length - 1; n >= 0 && !ended; n -= 1) {
        const node = nodes[n];
        for (let index = node.data.length - 1; index >= 0; index -= 1) {
          if (/[\s\u200b\u200e\u200f\u2066-\u2069]/u.test(node.data[index]) || /[\udc00-\udfff]/.test(node.data[index]) && index > 0) continue;
          const rect = char_box(node, index);
          if (rect === null) continue;
          if (line === null) {
            line = rect;
            lines = 1;
          } else if (!same_line(line, rect)) {
            lines = 2;
            ended = true;
            break;
          }
          count += 1;
          tail.unshift(String.fromCodePoint(node.data.codePointAt(index)));
        }
      }
      if (lines < 2 || count > 2) continue;
      add("orphan", block, tail.join(""), `the paragraph's last line holds ${count} character${count === 1 ? "" : "s"}`, line);
    }

    // ---- overflow ----
    const elements = [root, ...root.querySelectorAll("*")].filter((element) => !skipped(element) && !hidden(element));
    const reported = new Set();
    for (const element of elements) {
      if (element instanceof SVGElement && element.tagName.toLowerCase() !== "svg") continue;
      const s = style(element);
      const wide = clips_x(s) && element.scrollWidth > element.clientWidth + tolerance && !(scrolls(s) && matches_any(element, sideways));
      const tall = clips_y(s) && !scrolls(s) && element.scrollHeight > element.clientHeight + tolerance;
      if (!wide && !tall) continue;
      if (s.textOverflow === "ellipsis" || s.webkitLineClamp !== undefined && s.webkitLineClamp !== "none" && s.webkitLineClamp !== "") {
        const designed = ellipsis === undefined || matches_any(element, ellipsis);
        if (designed) continue;
        add("overflow", element, element.textContent, "the text is cut with an ellipsis where it should fit", element.getBoundingClientRect());
        reported.add(element);
        continue;
      }
      const culprit = outermost_past(element, wide, tall);
      // An icon cut by its box is reported as a clipped icon.
      if (culprit !== null && (culprit.tagName.toLowerCase() === "img" || culprit.closest("svg") !== null)) continue;
      const what = wide ? `content ${element.scrollWidth} px wide in a box of ${element.clientWidth} px` : `content ${element.scrollHeight} px tall in a box of ${element.clientHeight} px`;
      add("overflow", element, (culprit ?? element).textContent, culprit === null ? what : `${what}: ${path_of(culprit)}`, element.getBoundingClientRect());
      reported.add(element);
    }
    // The descendant of a clipping box that reaches past its padding edge, the deepest of the first.
    function outermost_past(box, wide, tall) {
      const edge = box.getBoundingClientRect();
      const b = style(box);
      const inner = {
        left: edge.left + parseFloat(b.borderLeftWidth) - tolerance,
        right: edge.right - parseFloat(b.borderRightWidth) + tolerance,
        top: edge.top + parseFloat(b.borderTopWidth) - tolerance,
        bottom: edge.bottom - parseFloat(b.borderBottomWidth) + tolerance,
      };
      let found = null;
      for (const child of box.querySelectorAll("*")) {
        if (hidden(child)) continue;
        const rect = child.getBoundingClientRect();
        const past = (wide && (rect.right > inner.right || rect.left < inner.left)) || (tall && (rect.bottom > inner.bottom || rect.top < inner.top));
        if (!past) continue;
        if (found === null || found.contains(child)) found = child;
        else break;
      }
      return found;
    }

    // Boxes whose edge lies past the panel's, drawn there because nothing clips them on the way.
    for (const element of elements) {
      if (element instanceof SVGElement && element.tagName.toLowerCase() !== "svg") continue;
      const rect = element.getBoundingClientRect();
      if (rect.width === 0 && rect.height === 0) continue;
      if (rect.right <= panel.right + tolerance && rect.left >= panel.left - tolerance) continue;
      if (clipping_ancestors(element).some((ancestor) => clips_x(style(ancestor)) && (bounds_element === null || bounds_element.contains(ancestor)))) continue;
      if (element.parentElement !== null && reported.has(element.parentElement)) {
        reported.add(element);
        continue;
      }
      reported.add(element);
      add("overflow", element, element.textContent, `the box reaches ${Math.round(rect.left)}..${Math.round(rect.right)} px, past the panel's ${Math.round(panel.left)}..${Math.round(panel.right)} px`, rect);
    }

    // ---- clipped icons ----
    const icons = elements.filter((element) => {
      const tag = element.tagName.toLowerCase();
      return tag === "img" || (tag === "svg" && element.parentElement?.closest("svg") == null);
    });
    for (const icon of icons) {
      const rect = icon.getBoundingClientRect();
      if (rect.width === 0 || rect.height === 0) continue;
      let cut = null;
      for (const ancestor of clipping_ancestors(icon)) {
        const s = style(ancestor);
        // A scroll region shows what is scrolled out of it on demand; above it nothing more counts.
        if (scrolls(s)) break;
        const box = padding_box(ancestor);
        const past_x = clips_x(s) && (rect.left < box.left - tolerance || rect.right > box.right + tolerance);
        const past_y = clips_y(s) && (rect.top < box.top - tolerance || rect.bottom > box.bottom + tolerance);
        if (past_x || past_y) {
          cut = `drawn ${Math.round(rect.width)} x ${Math.round(rect.height)} px, cut by ${path_of(ancestor)} (${Math.round(box.right - box.left)} x ${Math.round(box.bottom - box.top)} px)`;
          break;
        }
      }
      if (cut === null && (rect.left < panel.left - tolerance || rect.right > panel.right + tolerance)) cut = "drawn past the panel's edge";
      if (cut !== null) add("clipped-icon", icon, icon.getAttribute("alt") ?? icon.getAttribute("data-icon") ?? icon.getAttribute("data-provider") ?? "", cut, rect);
    }
    function padding_box(element) {
      const rect = element.getBoundingClientRect();
      const s = style(element);
      return {
        left: rect.left + parseFloat(s.borderLeftWidth),
        right: rect.right - parseFloat(s.borderRightWidth),
        top: rect.top + parseFloat(s.borderTopWidth),
        bottom: rect.bottom - parseFloat(s.borderBottomWidth),
      };
    }

    // ---- overlapping text ----
    // What is compared: every line box of every text node, and every box that paints a background
    // or a border around text (a chip, a button), each with the clipping ancestors that cut it.
    // Two of them are compared where both are drawn, each cut by its own clipping ancestors below
    // the pair's common ancestor (what they share scrolls or clips both alike); a box is never
    // compared with what it holds.
    const overlay_of = (element) => (overlays.length === 0 ? null : overlays.map((selector) => element.closest(selector)).find((found) => found !== null) ?? null);
    const clips_of = (element, own) =>
      [...(own && (clips_x(style(element)) || clips_y(style(element))) ? [element] : []), ...clipping_ancestors(element)].map((ancestor) => [ancestor, padding_box(ancestor)]);
    const items = [];
    const painted = new Set();
    for (const node of texts) {
      const parent = node.parentElement;
      range.selectNodeContents(node);
      const clips = clips_of(parent, true);
      const overlay = overlay_of(parent);
      for (const rect of range.getClientRects()) {
        if (rect.width < 1 || rect.height < 1) continue;
        items.push({ node, element: parent, what: node.data.trim(), clips, overlay, rect: plain(rect) });
      }
      for (let element = parent; element !== null && element !== root.parentElement; element = element.parentElement) {
        if (paints(style(element))) painted.add(element);
      }
    }
    for (const element of painted) {
      items.push({ node: element, element, what: element.textContent.trim(), clips: clips_of(element, false), overlay: overlay_of(element), rect: plain(element.getBoundingClientRect()), box: true });
    }
    const ids = new Map();
    const id_of = (element) => (ids.has(element) ? ids.get(element) : (ids.set(element, ids.size), ids.size - 1));
    items.sort((a, b) => a.rect.top - b.rect.top);
    const seen = new Set();
    for (let i = 0; i < items.length; i += 1) {
      const a = items[i];
      for (let j = i + 1; j < items.length && items[j].rect.top < a.rect.bottom; j += 1) {
        const b = items[j];
        if (a.node === b.node || a.overlay !== b.overlay) continue;
        if ((a.box && a.node.contains(b.node)) || (b.box && b.node.contains(a.node))) continue;
        if (overlap(a.rect, b.rect) === null) continue;
        const cut_a = cut_by(a, b.node);
        const cut_b = cut_by(b, a.node);
        if (cut_a === null || cut_b === null) continue;
        const drawn = overlap(cut_a, cut_b);
        if (drawn === null) continue;
        // One finding per pair of elements, however many of their lines and boxes meet.
        const [first, second] = a.box && !b.box ? [b, a] : [a, b];
        const key = [id_of(first.element), id_of(second.element)].sort().join("|");
        if (seen.has(key)) continue;
        seen.add(key);
        const how = second.box ? "runs under the box of" : "drawn over";
        add("overlapping-text", first.element, `${first.what} / ${second.what}`, `${how} ${path_of(second.element)}`, { left: drawn.left, top: drawn.top, width: drawn.right - drawn.left, height: drawn.bottom - drawn.top });
      }
    }
    function plain(rect) {
      return { left: rect.left, right: rect.right, top: rect.top, bottom: rect.bottom };
    }
    // A box that paints something around its text: a background or a border of its own.
    function paints(s) {
      const seen_colour = (colour) => colour !== "transparent" && !/rgba\([^)]*,\s*0\)$/.test(colour);
      if (seen_colour(s.backgroundColor) || s.backgroundImage !== "none") return true;
      return ["Top", "Right", "Bottom", "Left"].some(
        (side) => parseFloat(s[`border${side}Width`]) > 0 && s[`border${side}Style`] !== "none" && seen_colour(s[`border${side}Color`]),
      );
    }
    function cut_by(line, other) {
      let rect = line.rect;
      for (const [ancestor, box] of line.clips) {
        if (ancestor.contains(other)) break;
        rect = { left: Math.max(rect.left, box.left), right: Math.min(rect.right, box.right), top: Math.max(rect.top, box.top), bottom: Math.min(rect.bottom, box.bottom) };
        if (rect.right - rect.left < 1 || rect.bottom - rect.top < 1) return null;
      }
      return rect;
    }
    // The shared part of two line boxes when they share more than a sliver: wider than 1.5 px and
    // taller than 30 % of the lower of the two (tight line heights let neighbours touch).
    function overlap(a, b) {
      const left = Math.max(a.left, b.left);
      const right = Math.min(a.right, b.right);
      const top = Math.max(a.top, b.top);
      const bottom = Math.min(a.bottom, b.bottom);
      if (right - left <= 1.5) return null;
      if (bottom - top <= 0.3 * Math.min(a.bottom - a.top, b.bottom - b.top)) return null;
      return { left, right, top, bottom };
    }

    return findings.filter((finding) => kinds.includes(finding.kind));
  }

  // The words of a text, with their offsets, leaving out tokens that may wrap anywhere.
  function words_of(text) {
    const words = [];
    const token = /\S+/gu;
    for (let match = token.exec(text); match !== null; match = token.exec(text)) {
      const value = match[0];
      if (may_wrap(value)) continue;
      let start = -1;
      for (let at = 0; at <= value.length; at += 1) {
        const char = value[at] ?? "";
        const inside = char !== "" && !cjk.test(char) && (word_char.test(char) || (start >= 0 && joiner.test(char) && word_char.test(value[at + 1] ?? "") && !cjk.test(value[at + 1] ?? "")));
        if (inside && start < 0) start = at;
        if (!inside && start >= 0) {
          if (at - start > 1) words.push({ start: match.index + start, end: match.index + at, text: value.slice(start, at) });
          start = -1;
        }
      }
    }
    return words;
  }

  function may_wrap(token) {
    if (/[\\@_]|[/:]\S/u.test(token)) return true;
    if (/\S\.\S/u.test(token) && token.length >= 8) return true;
    if (token.length >= 40) return true;
    return token.length >= 12 && /\p{N}/u.test(token) && /\p{L}/u.test(token);
  }

  function union(rects) {
    const left = Math.min(...rects.map((rect) => rect.left));
    const top = Math.min(...rects.map((rect) => rect.top));
    return { left, top, width: Math.max(...rects.map((rect) => rect.right)) - left, height: Math.max(...rects.map((rect) => rect.bottom)) - top };
  }

  function clip_text(text) {
    const flat = (text ?? "").replace(/\s+/g, " ").trim();
    return flat.length > 80 ? `${flat.slice(0, 79)}…` : flat;
  }

  // A short selector path: up to four elements, each its tag with its id or first two classes.
  function path_of(element) {
    const parts = [];
    for (let node = element; node !== null && node.nodeType === 1 && parts.length < 4; node = node.parentElement) {
      let part = node.tagName.toLowerCase();
      if (node.id) part += `#${node.id}`;
      else {
        const classes = typeof node.className === "string" ? node.className.split(/\s+/).filter(Boolean).slice(0, 2) : [];
        for (const name of classes) part += `.${name}`;
      }
      parts.unshift(part);
      if (node.id) break;
    }
    return parts.join(" > ");
  }

  globalThis.__tallyvaneLayoutCheck = check;
})();
