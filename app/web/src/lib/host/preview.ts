// Stands in for the native side when the page runs in an ordinary browser.
// Until the sample data lands every command answers null after the usual delay.

type Handler = (payload: unknown) => void;

const listeners = new Map<string, Handler[]>();

const ANSWER_DELAY_MS = 60;

export const mock_backend = {
  on(event: string, handler: Handler): void {
    const list = listeners.get(event);
    if (list) list.push(handler);
    else listeners.set(event, [handler]);
  },

  async invoke(_command: string, _args: object = {}): Promise<unknown> {
    await new Promise((resolve) => setTimeout(resolve, ANSWER_DELAY_MS));
    return null;
  },
};
