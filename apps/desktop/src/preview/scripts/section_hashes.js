(function () {
  // One hash per store section over what a change can alter: its rendered
  // text, its style elements, its image sources, the class names of it and its
  // children, and four computed styles of its first child.
  function hash(text) {
    var h = 0;
    for (var i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
    return h;
  }
  function classes(element) {
    return element.getAttribute('class') || '';
  }
  var scrollY = window.scrollY;
  var sections = [];
  var found = document.querySelectorAll('.shopify-section');
  for (var i = 0; i < found.length; i++) {
    var section = found[i];
    var own = [classes(section)];
    for (var c = 0; c < section.children.length; c++) own.push(classes(section.children[c]));
    var styles = Array.prototype.map.call(section.querySelectorAll('style'), function (s) {
      return s.textContent;
    }).join('');
    var images = Array.prototype.map.call(section.querySelectorAll('img'), function (img) {
      return img.getAttribute('src') || '';
    }).join('|');
    var first = section.firstElementChild || section;
    var computed = getComputedStyle(first);
    var look = [computed.backgroundColor, computed.color, computed.paddingTop, computed.paddingBottom].join(',');
    var box = section.getBoundingClientRect();
    sections.push({
      id: section.id,
      hash: hash([section.innerText, styles, images, own.join(' '), look].join('\u0000')),
      top: box.top + scrollY,
      height: box.height
    });
  }
  return JSON.stringify({
    path: location.pathname,
    scrollY: scrollY,
    viewHeight: window.innerHeight,
    sections: sections
  });
})()
