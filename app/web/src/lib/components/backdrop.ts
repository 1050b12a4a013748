// Closing a modal dialog from its backdrop. A click whose press began inside
// (a text selection dragged out of a field) also lands on the dialog element
// itself, so both the press and the release must fall on the backdrop.
export function backdropClose(close: () => void): {
  onmousedown: (e: MouseEvent) => void;
  onmouseup: (e: MouseEvent) => void;
  onclick: (e: MouseEvent) => void;
} {
  let pressedOutside = false;
  let releasedOutside = false;
  return {
    onmousedown: (e) => {
      pressedOutside = e.target === e.currentTarget;
    },
    onmouseup: (e) => {
      releasedOutside = e.target === e.currentTarget;
    },
    onclick: (e) => {
      const outside = pressedOutside && releasedOutside && e.target === e.currentTarget;
      pressedOutside = releasedOutside = false;
      if (outside) close();
    },
  };
}
