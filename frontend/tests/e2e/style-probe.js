// Evaluated inside the real web view by the end-to-end test, never bundled.
// It defines one global function and exports nothing, so the harness can run
//   <this file's text>; return velmoraStyleProbe();
// once the page has settled (after `await document.fonts.ready` and the
// logo's load event). It reports what a user meets rather than what the
// style sheet declares: where each part of the page lies, the colours it is
// drawn in, how far text runs past its box, and whether the font and the
// logo came. Lengths are CSS pixels; boxes are in document coordinates, so a
// page scrolled to show a message line reads the same as one that is not.

function velmoraStyleProbe() {
  const style = (element) => getComputedStyle(element);

  function box(element) {
    const r = element.getBoundingClientRect();
    return {
      left: r.left + window.scrollX,
      top: r.top + window.scrollY,
      right: r.right + window.scrollX,
      bottom: r.bottom + window.scrollY,
      width: r.width,
      height: r.height,
    };
  }

  // The view may serialise a colour as rgb(), oklch() or color(srgb ...);
  // a canvas takes any of them as a fill and hands back sRGB bytes. Filling
  // the layers one over another composites any alpha the way the page is
  // painted. The canvas starts from the view's own white, which is what
  // shows under a page that paints no background.
  const canvas = document.createElement("canvas");
  canvas.width = 1;
  canvas.height = 1;
  const paint = canvas.getContext("2d", { willReadFrequently: true });
  const unset = "#010203";
  function composite(layers) {
    paint.fillStyle = "#ffffff";
    paint.fillRect(0, 0, 1, 1);
    for (const colour of layers) {
      paint.fillStyle = unset;
      paint.fillStyle = colour;
      // A colour the canvas cannot parse leaves the fill as it was: that
      // would quietly measure the wrong colour.
      if (paint.fillStyle === unset) throw new Error("the canvas takes no colour " + colour);
      paint.fillRect(0, 0, 1, 1);
    }
    return [...paint.getImageData(0, 0, 1, 1).data.slice(0, 3)];
  }

  // The backgrounds painted under an element, outermost first.
  function backgroundsUnder(element) {
    const layers = [];
    for (let at = element; at; at = at.parentElement) layers.unshift(style(at).backgroundColor);
    return layers;
  }

  function ink(name, element) {
    const s = style(element);
    const under = backgroundsUnder(element);
    return {
      name,
      text: composite([...under, s.color]),
      background: composite(under),
      declared: { color: s.color, background: under },
      fontSizePx: parseFloat(s.fontSize),
      fontWeight: parseInt(s.fontWeight, 10),
    };
  }

  // How far the content runs past the box, and what it holds for the eye
  // and for a screen reader.
  function overflow(element) {
    return {
      ...box(element),
      scrollWidth: element.scrollWidth,
      clientWidth: element.clientWidth,
      text: element.textContent,
      ariaLabel: element.getAttribute("aria-label"),
    };
  }

  const logo = document.getElementById("logo");
  const form = document.querySelector(".form-container");
  const heading = form.querySelector(".heading");
  const rows = [...form.querySelectorAll(".row")];
  const labels = rows.map((row) => row.querySelector("label"));
  const pickers = rows.map((row) => row.querySelector(".picker-button"));
  const decrypt = form.querySelector(".decrypt-button");
  const success = form.querySelector(".success-message");
  const failure = form.querySelector(".error-message");

  const parts = [
    ["logo", logo],
    ["heading", heading],
    ...labels.map((label, i) => [`label ${i}`, label]),
    ...pickers.map((picker, i) => [`picker ${i}`, picker]),
    ["decrypt", decrypt],
    ["success line", success],
    ["failure line", failure],
  ].filter(([, element]) => element);

  const inks = [
    ink("body text", document.body),
    ink("heading", heading),
    ...labels.map((label, i) => ink(`label ${i}`, label)),
    ...pickers.map((picker, i) => ink(`picker ${i}`, picker)),
    ink("decrypt", decrypt),
  ];
  if (success) inks.push(ink("success line", success));
  if (failure) inks.push(ink("failure line", failure));

  // What lies at the middle of the logo, with the page scrolled to its top:
  // the logo itself when nothing covers it.
  const scrolled = [window.scrollX, window.scrollY];
  window.scrollTo(0, 0);
  const logoBox = logo.getBoundingClientRect();
  const atLogo = document.elementFromPoint(
    logoBox.left + logoBox.width / 2,
    logoBox.top + logoBox.height / 2,
  );
  const logoSeen = {
    ...box(logo),
    complete: logo.complete,
    // WebKit reports an SVG image's naturalWidth as its laid-out size, so
    // a loaded one has a non-zero width rather than the drawing's own.
    naturalWidth: logo.naturalWidth,
    onTop: atLogo === logo,
    visibility: style(logo).visibility,
    opacity: parseFloat(style(logo).opacity),
  };
  window.scrollTo(...scrolled);

  const faces = [...document.fonts].map((face) => ({
    family: face.family.replace(/["']/g, ""),
    status: face.status,
  }));

  return {
    view: {
      width: window.innerWidth,
      height: window.innerHeight,
      // The view's width less a scroll bar, and how wide the document is
      // laid out: wider means the page scrolls sideways.
      clientWidth: document.documentElement.clientWidth,
      scrollWidth: document.documentElement.scrollWidth,
    },
    parts: parts.map(([name, element]) => ({ name, ...box(element) })),
    form: box(form),
    pickers: pickers.map(overflow),
    lines: {
      success: success && overflow(success),
      failure: failure && overflow(failure),
    },
    inks,
    font: {
      faces,
      bodyFamily: style(document.body).fontFamily,
    },
    logo: logoSeen,
  };
}
