// Pick mode in the store preview. Runs at document start in the top frame of
// every page the preview shows, before the page's own scripts. The page is
// untrusted: this script only reads it, adds its six overlay elements and the
// root element's pointer cursor, and talks to the app through the two
// inspector commands only.
(() => {
  'use strict';
  if (window.top !== window) return;

  // Taken now, before any script of the page can touch it.
  const bridge = window.__QUILLMERE__;
  const invoke = bridge && typeof bridge.invoke === 'function' ? bridge.invoke.bind(bridge) : null;

  const ACCENT = '#E6C17A';
  const SECTION = '.shopify-section, [id^="shopify-section-"]';
  const PIECES =
    'h1,h2,h3,h4,h5,h6,p,a,button,img,picture,video,svg,input,select,textarea,label,li,blockquote,figure,summary,details';
  const INLINE = new Set(['SPAN', 'STRONG', 'EM', 'B', 'I', 'SMALL', 'PATH', 'USE', 'G', 'BR', 'SUP', 'SUB', 'S', 'U']);
  const KINDS = {
    H1: 'Heading', H2: 'Heading', H3: 'Heading', H4: 'Heading', H5: 'Heading', H6: 'Heading',
    P: 'Text',
    A: 'Link',
    BUTTON: 'Button',
    IMG: 'Image', PICTURE: 'Image', FIGURE: 'Image',
    VIDEO: 'Video',
    SVG: 'Icon',
    INPUT: 'Form field', SELECT: 'Form field', TEXTAREA: 'Form field',
    LABEL: 'Label',
    LI: 'List item',
    BLOCKQUOTE: 'Quote',
    SUMMARY: 'Dropdown', DETAILS: 'Dropdown',
  };
  const CLASS_OK = /^[A-Za-z0-9_-]{1,40}$/;
  const HINT = 'Click any part of your store to change it. Esc cancels.';
  const BASE = 'position:fixed;z-index:2147483647;pointer-events:none;display:none;';
  const TAG_STYLE =
    'background:' + ACCENT + ';color:#0A0A0C;font:600 12px/18px ui-sans-serif,system-ui,-apple-system;' +
    'padding:3px 8px;border-radius:6px;box-shadow:0 2px 8px rgba(0,0,0,.25);white-space:nowrap;';
  const STYLES = {
    hoverBox:
      'outline:2px solid ' + ACCENT + ';outline-offset:-2px;background:rgba(230,193,122,.10);' +
      'border-radius:6px;transition:all 80ms ease-out;',
    hoverTag: TAG_STYLE,
    sectionBox: 'outline:1px dashed rgba(230,193,122,.7);outline-offset:-1px;border-radius:6px;',
    pickedBox:
      'outline:2px solid ' + ACCENT + ';outline-offset:-2px;border-radius:6px;' +
      'box-shadow:0 0 0 4px rgba(230,193,122,.18);',
    pickedTag: TAG_STYLE,
    hint:
      'top:12px;left:50%;transform:translateX(-50%);background:#0A0A0C;color:#fff;' +
      'font:500 13px/18px ui-sans-serif,system-ui,-apple-system;padding:8px 14px;border-radius:999px;' +
      'box-shadow:0 6px 24px rgba(0,0,0,.35);',
  };

  let picking = false;
  let hovered = null; // {section, el, alt}
  let picked = null; // {section, el}
  let labels = Object.create(null);
  let ui = null;
  let frame = 0;

  const isElement = (node) => !!node && node.nodeType === 1;
  const upperTag = (el) => String(el.tagName || '').toUpperCase();

  const sectionOf = (node) => (isElement(node) ? node.closest(SECTION) : null);
  const sectionId = (section) => String(section.id || '').replace(/^shopify-section-/, '');
  const keyOf = (id) => id.replace(/^(template|sections)--\d+__/, '');

  const area = (rect) => rect.width * rect.height;

  function elementOf(target, section) {
    if (!isElement(target) || !section || target === section) return null;
    let el = target;
    if (INLINE.has(upperTag(el))) el = el.closest(PIECES) || el.parentElement || el;
    if (!section.contains(el) || el === section) return null;
    if (area(el.getBoundingClientRect()) > 0.6 * area(section.getBoundingClientRect())) return null;
    return el;
  }

  function classText(el) {
    return typeof el.className === 'string' ? el.className : '';
  }

  function kindOf(el) {
    const tag = upperTag(el);
    const classes = classText(el);
    if (tag === 'A' && /button|btn/i.test(classes)) return 'Button';
    if (/card/i.test(classes)) return 'Card';
    return KINDS[tag] || 'Block';
  }

  function step(el) {
    const tag = String(el.tagName || '').toLowerCase().replace(/[^a-z0-9-]/g, '');
    const classes = Array.from(el.classList || []).filter((name) => CLASS_OK.test(name)).slice(0, 2);
    return [tag].concat(classes).join('.');
  }

  function selectorOf(el, section) {
    const steps = [];
    for (let node = el; isElement(node) && node !== section && steps.length < 3; node = node.parentElement) {
      steps.unshift(step(node));
    }
    return steps.join(' > ').slice(0, 300);
  }

  function textOf(el) {
    const raw = el.getAttribute('alt') || el.getAttribute('aria-label') || el.textContent || '';
    // Whole characters only: a cut never splits a surrogate pair.
    return Array.from(raw.replace(/\s+/g, ' ').trim()).slice(0, 160).join('');
  }

  function describe(el, section) {
    return {
      kind: kindOf(el),
      tag: String(el.tagName || '').toLowerCase().replace(/[^a-z0-9]/g, '') || 'div',
      selector: selectorOf(el, section),
      text: textOf(el),
    };
  }

  function nameOf(section) {
    const key = keyOf(sectionId(section));
    const given = labels[key];
    if (typeof given === 'string' && given) return given;
    if (/^[0-9]+$/.test(key) || /^[0-9a-f]{8}/.test(key)) return 'Section';
    const words = key.replace(/_[0-9A-Fa-f]{4,}$/, '').replace(/[_-]+/g, ' ').trim();
    if (!words) return 'Section';
    const [first, ...rest] = Array.from(words);
    return first.toUpperCase() + rest.join('');
  }

  function labelOf(el, section) {
    return el ? kindOf(el) + ' in ' + nameOf(section) : nameOf(section);
  }

  function makeUi() {
    const root = document.documentElement;
    if (!root) return null;
    const made = {};
    for (const name of Object.keys(STYLES)) {
      const div = document.createElement('div');
      div.setAttribute('data-quillmere-inspector', '');
      div.style.cssText = BASE + STYLES[name];
      if (name === 'hint') div.textContent = HINT;
      root.appendChild(div);
      made[name] = div;
    }
    return made;
  }

  function hide(...elements) {
    for (const el of elements) el.style.display = 'none';
  }

  function place(box, tag, target, text) {
    const rect = target.getBoundingClientRect();
    box.style.top = rect.top + 'px';
    box.style.left = rect.left + 'px';
    box.style.width = rect.width + 'px';
    box.style.height = rect.height + 'px';
    box.style.display = 'block';
    if (!tag) return;
    tag.textContent = text;
    tag.style.left = Math.max(8, rect.left) + 'px';
    const above = rect.top - 28;
    tag.style.top = (above >= 8 ? above : Math.max(8, rect.top + 6)) + 'px';
    tag.style.display = 'block';
  }

  function render() {
    if (!ui && !hovered && !picked && !picking) return;
    if (!ui) ui = makeUi();
    if (!ui) return;
    if (hovered && (picking || hovered.alt)) {
      place(ui.hoverBox, ui.hoverTag, hovered.el || hovered.section, labelOf(hovered.el, hovered.section));
      if (hovered.el) place(ui.sectionBox, null, hovered.section);
      else hide(ui.sectionBox);
    } else {
      hide(ui.hoverBox, ui.hoverTag, ui.sectionBox);
    }
    const target = picked && (picked.el || picked.section);
    if (target && target.isConnected) {
      place(ui.pickedBox, ui.pickedTag, target, 'Editing: ' + labelOf(picked.el, picked.section));
    } else {
      hide(ui.pickedBox, ui.pickedTag);
    }
    ui.hint.style.display = picking ? 'block' : 'none';
  }

  // At most one drawing per animation frame; nothing while only browsing.
  function update() {
    if (!ui || frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      render();
    });
  }

  function setPicking(on) {
    picking = !!on;
    if (document.documentElement) document.documentElement.style.cursor = picking ? 'pointer' : '';
    if (!picking) hovered = null;
    render();
  }

  function inspect(on, names) {
    if (names && typeof names === 'object') {
      const kept = Object.create(null);
      for (const key of Object.keys(names)) {
        if (typeof names[key] === 'string') kept[key] = names[key];
      }
      labels = kept;
    }
    setPicking(on);
  }

  function mark(id) {
    if (id === null || id === undefined || id === '') {
      picked = null;
    } else {
      const want = 'shopify-section-' + String(id);
      if (!(picked && picked.section.id === want)) {
        const found = document.getElementById(want);
        picked = found ? { section: found, el: null } : null;
      }
    }
    render();
  }

  function hit(event) {
    const section = sectionOf(event.target);
    if (!section) return null;
    return { section, el: elementOf(event.target, section), alt: !picking && !!event.altKey };
  }

  document.addEventListener(
    'mouseover',
    (event) => {
      hovered = picking || event.altKey ? hit(event) : null;
      if (hovered || ui) render();
    },
    true,
  );

  document.addEventListener(
    'keydown',
    (event) => {
      if (event.key !== 'Escape' || !picking) return;
      setPicking(false);
      if (invoke) Promise.resolve(invoke('inspector_cancel')).catch(() => {});
    },
    true,
  );

  document.addEventListener(
    'click',
    (event) => {
      if (!picking && !event.altKey) return;
      const found = hit(event);
      if (!found) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      picked = { section: found.section, el: found.el };
      const selection = {
        sectionId: sectionId(found.section),
        element: found.el ? describe(found.el, found.section) : null,
      };
      setPicking(false);
      if (invoke) {
        Promise.resolve(invoke('inspector_select', selection)).catch((error) => {
          console.warn('[quillmere inspector]', error);
        });
      }
    },
    true,
  );

  window.addEventListener('scroll', update, true);
  window.addEventListener('resize', update);

  Object.defineProperty(window, '__quillmere', {
    value: Object.freeze({ inspect, mark }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
