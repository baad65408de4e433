// The address of a stored file ("upload/x.png" -> "/upload/x.png"), or '' when the path is not
// a file under /upload/ on this server. Stored paths come from whoever wrote the record (a guest
// can store one over the WebSocket), so the pages never request anything else with them: not an
// API route ("api/v1/.../user/exit"), nor another host ("//host/x.png"), nor a script
// ("javascript:…").
export function uploadUrl(path) {
  if (typeof path !== 'string' || !path || /[\\?#]/.test(path)) return '';
  let url;
  try {
    url = new URL(path.replace(/^\/+/, ''), `${location.origin}/`);
  } catch {
    return '';
  }
  if (url.origin !== location.origin || !url.pathname.startsWith('/upload/')) return '';
  // An encoded slash or dot segment could still leave the folder on the server's side.
  const segments = url.pathname.slice('/upload/'.length).split('/');
  const safe = segments.every((s) => {
    let name;
    try { name = decodeURIComponent(s); } catch { return false; }
    return name !== '' && name !== '.' && name !== '..' && !/[\\/]/.test(name);
  });
  return safe ? url.pathname : '';
}

// The server's thumbnail of a stored image ("upload/thumb_x.png"), under the same rule.
export function uploadThumbUrl(path) {
  const file = uploadUrl(path);
  return file && file.replace(/([^/]+)$/, 'thumb_$1');
}

// The formats the server makes thumbnails of: never of a GIF or a video.
export const hasThumb = (path) => /\.(jpe?g|png|bmp|tiff?|webp)$/i.test(path || '');
