(function () {
  // What the look at the page needs to know of the rendered store page, each
  // element counted by the store section around it.
  function sectionId(element) {
    var section = element.closest ? element.closest('.shopify-section') : null;
    return section && section.id ? section.id : null;
  }
  function addOnce(list, id) {
    if (id && list.indexOf(id) < 0) list.push(id);
  }
  var width = window.innerWidth;
  var overflow = [];
  if (document.documentElement.scrollWidth > width + 1 && document.body) {
    var all = document.body.getElementsByTagName('*');
    for (var i = 0; i < all.length && overflow.length < 6; i++) {
      var box = all[i].getBoundingClientRect();
      if (box.width > 0 && box.right > width + 1 && getComputedStyle(all[i]).position !== 'fixed') {
        addOnce(overflow, sectionId(all[i]));
      }
    }
  }
  var broken = [];
  for (var b = 0; b < document.images.length; b++) {
    var image = document.images[b];
    if (image.complete && image.naturalWidth === 0 && image.currentSrc) addOnce(broken, sectionId(image));
  }
  var placeholders = [];
  var marked = document.querySelectorAll('.placeholder-svg, svg.placeholder, .placeholder');
  for (var p = 0; p < marked.length; p++) addOnce(placeholders, sectionId(marked[p]));
  var text = document.body ? document.body.innerText : '';
  var liquid = (text.match(/Liquid (syntax )?error[^\n\r]{0,160}/g) || []).slice(0, 5);
  return JSON.stringify({
    width: width,
    height: document.documentElement.scrollHeight,
    overflow: overflow,
    broken: broken,
    placeholders: placeholders,
    liquid: liquid
  });
})()
