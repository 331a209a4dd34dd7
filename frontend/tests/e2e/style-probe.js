// Evaluated inside the real web view by the end-to-end test, never bundled.
// It defines one global function and exports nothing, so the harness can run
//   <this file's text>; JSON.stringify(velmoraStyleProbe())
// once the page has settled (after `await document.fonts.ready` and the logo's
// load event, or a short wait). Every length is in CSS pixels; "share" values
// are a width divided by the content width of the box it is measured against.
// WebKit reports an SVG image's naturalWidth as its laid-out size, not the
// drawing's 234, so "loaded" means complete with a non-zero naturalWidth.

function velmoraStyleProbe() {
  const px = (value) => parseFloat(value) || 0;
  const style = (element) => getComputedStyle(element);
  const rect = (element) => element.getBoundingClientRect();

  function contentWidth(element) {
    const s = style(element);
    return element.clientWidth - px(s.paddingLeft) - px(s.paddingRight);
  }

  function box(element) {
    const s = style(element);
    return {
      width: rect(element).width,
      height: rect(element).height,
      margin: [s.marginTop, s.marginRight, s.marginBottom, s.marginLeft],
      padding: [s.paddingTop, s.paddingRight, s.paddingBottom, s.paddingLeft],
      borderWidth: [s.borderTopWidth, s.borderRightWidth, s.borderBottomWidth, s.borderLeftWidth],
      borderRadius: s.borderTopLeftRadius,
      color: s.color,
      backgroundColor: s.backgroundColor,
      fontFamily: s.fontFamily,
      fontSize: s.fontSize,
      fontWeight: s.fontWeight,
      lineHeight: s.lineHeight,
      textAlign: s.textAlign,
      cursor: s.cursor,
    };
  }

  // Vertical distance from the bottom edge of one element to the top of the next.
  const gap = (upper, lower) => (upper && lower ? rect(lower).top - rect(upper).bottom : null);

  const app = document.getElementById("app");
  const logo = document.getElementById("logo");
  const form = document.querySelector(".form-container");
  const heading = form && form.querySelector("h2");
  const rows = form ? [...form.querySelectorAll(".row")] : [];
  const decryptRow = form && form.querySelector(".decrypt-row");
  const decryptButton = form && form.querySelector(".decrypt-button");
  const success = form && form.querySelector(".success-message");
  const failure = form && form.querySelector(".error-message");
  const firstLine = success || failure;

  const nunitoFaces = [...document.fonts].filter(
    (face) => face.family.replace(/["']/g, "") === "Nunito",
  );

  return {
    view: { width: window.innerWidth, height: window.innerHeight },
    root: {
      backgroundColor: style(document.documentElement).backgroundColor,
      color: style(document.documentElement).color,
      textAlign: style(document.documentElement).textAlign,
      bodyFontFamily: style(document.body).fontFamily,
      bodyMargin: style(document.body).margin,
      appHeight: app ? rect(app).height : null,
      documentScrollHeight: document.documentElement.scrollHeight,
      // The view's width less a scroll bar, and how wide the document is laid out.
      documentClientWidth: document.documentElement.clientWidth,
      documentScrollWidth: document.documentElement.scrollWidth,
    },
    font: {
      checkNunito: document.fonts.check('16px "Nunito"'),
      faces: nunitoFaces.map((face) => ({
        status: face.status,
        weight: face.weight,
        style: face.style,
      })),
    },
    logo: logo && {
      ...box(logo),
      src: logo.getAttribute("src"),
      complete: logo.complete,
      naturalWidth: logo.naturalWidth,
      naturalHeight: logo.naturalHeight,
      widthShareOfView: rect(logo).width / window.innerWidth,
      heightShareOfView: rect(logo).height / window.innerHeight,
      left: rect(logo).left,
    },
    form: form && {
      ...box(form),
      maxWidth: style(form).maxWidth,
      widthShareOfApp: rect(form).width / contentWidth(app),
      childMarginsBottom: [...form.children].map((child) => style(child).marginBottom),
    },
    heading: heading && { ...box(heading), text: heading.textContent },
    rows: rows.map((row) => {
      const label = row.querySelector("label");
      const picker = row.querySelector(".picker-button");
      const ps = style(picker);
      return {
        display: style(row).display,
        justifyContent: style(row).justifyContent,
        alignItems: style(row).alignItems,
        marginBottom: style(row).marginBottom,
        label: { ...box(label), text: label.textContent },
        picker: {
          ...box(picker),
          text: picker.textContent,
          shareOfRow: rect(picker).width / contentWidth(row),
          rightEdgeGap: rect(row).right - rect(picker).right,
          whiteSpace: ps.whiteSpace,
          overflowX: ps.overflowX,
          textOverflow: ps.textOverflow,
          cutOff: picker.scrollWidth > picker.clientWidth,
        },
      };
    }),
    decrypt: decryptButton && {
      ...box(decryptButton),
      text: decryptButton.textContent,
      maxWidth: style(decryptButton).maxWidth,
      shareOfForm: rect(decryptButton).width / contentWidth(form),
      centredOffset:
        rect(decryptButton).left +
        rect(decryptButton).width / 2 -
        (rect(decryptRow).left + rect(decryptRow).width / 2),
      rowDisplay: style(decryptRow).display,
      rowJustifyContent: style(decryptRow).justifyContent,
      rowMarginBottom: style(decryptRow).marginBottom,
    },
    lines: {
      success: success && {
        ...box(success),
        text: success.textContent,
        spillsOver: success.scrollWidth > success.clientWidth,
      },
      failure: failure && {
        ...box(failure),
        text: failure.textContent,
        spillsOver: failure.scrollWidth > failure.clientWidth,
      },
    },
    gaps: {
      logoToHeading: gap(logo, heading),
      headingToFirstRow: gap(heading, rows[0]),
      rowToRow: rows.slice(1).map((row, i) => gap(rows[i], row)),
      lastRowToDecryptButton: gap(rows[rows.length - 1], decryptButton),
      decryptRowToFirstLine: gap(decryptRow, firstLine),
      successToFailure: success && failure ? gap(success, failure) : null,
    },
  };
}
