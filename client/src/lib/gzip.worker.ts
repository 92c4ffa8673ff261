// Compresses one piece of a request body off the page's main thread: it is sent a Blob and
// answers with the gzip form of it (one gzip member), or with why it could not.

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<Blob>) => void) | null;
  postMessage: (answer: { gzip: Blob } | { failed: string }) => void;
};

scope.onmessage = (event) => {
  new Response(event.data.stream().pipeThrough(new CompressionStream('gzip'))).blob().then(
    (gzip) => scope.postMessage({ gzip }),
    (err: unknown) => scope.postMessage({ failed: String(err) }),
  );
};
