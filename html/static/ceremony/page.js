// Small pieces both ceremony pages share: the address's parameters, the notice line and failure
// texts.

export const params = new URLSearchParams(location.search);

// One notice line: errors stay until the next notice, other notices fade.
export function noticeLine(node) {
  let timer = 0;
  return (text, kind = 'info') => {
    clearTimeout(timer);
    node.textContent = text;
    node.className = `notice ${kind}`;
    node.hidden = !text;
    if (kind !== 'error') timer = setTimeout(() => { node.hidden = true; }, 4000);
  };
}

// A failure reply in plain words.
export const failureText = (envelope) => envelope.msg || '服务器报告了一个错误';
