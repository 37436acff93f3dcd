<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="tr_TR">
<context>
    <name>ActiveStreamTile</name>
    <message>
        <source>Ses Yok</source>
        <translation>No Sound</translation>
    </message>
    <message>
        <source>Sessiz</source>
        <translation>Muted</translation>
    </message>
    <message>
        <source>Ses %%1</source>
        <extracomment>The volume in percent; Turkish writes the sign first (%80).</extracomment>
        <translation>Volume %1%</translation>
    </message>
</context>
<context>
    <name>FullscreenStreamView</name>
    <message>
        <source>Tam Ekrandan Çık (Esc)</source>
        <translation>Exit Full Screen (Esc)</translation>
    </message>
    <message>
        <source>Sesi Aç (M)</source>
        <translation>Unmute (M)</translation>
    </message>
    <message>
        <source>Sesi Kapat (M)</source>
        <translation>Mute (M)</translation>
    </message>
    <message>
        <source>Tam ekran: %1</source>
        <translation>Full screen: %1</translation>
    </message>
    <message>
        <source>Esc: çık, M: sesi aç veya kapat, Boşluk: sığdır veya doldur, Tab: kontrol çubuğu</source>
        <translation>Esc: leave, M: mute or unmute, Space: fit or fill, Tab: control bar</translation>
    </message>
    <message>
        <source>Ses Seviyesi</source>
        <translation>Volume</translation>
    </message>
    <message>
        <source>Normal ses seviyesine dön</source>
        <translation>Back to the normal volume</translation>
    </message>
    <message>
        <source>Sesi yükselt (Boost)</source>
        <translation>Boost the volume</translation>
    </message>
</context>
<context>
    <name>FullscreenStreamViewState</name>
    <message>
        <source>Doldur</source>
        <extracomment>The picture fills the screen, cut at its edges / fits inside it whole.</extracomment>
        <translation>Fill</translation>
    </message>
    <message>
        <source>Sığdır</source>
        <translation>Fit</translation>
    </message>
    <message>
        <source>%%1</source>
        <extracomment>A volume in percent; Turkish writes the sign first (%80).</extracomment>
        <translation>%1%</translation>
    </message>
    <message>
        <source>🔥 %200</source>
        <extracomment>The volume raised to its most, 200 percent; Turkish writes the sign first.</extracomment>
        <translation>🔥 200%</translation>
    </message>
    <message>
        <source>⚡ Boost</source>
        <translation>⚡ Boost</translation>
    </message>
</context>
<context>
    <name>GlimmoraApp</name>
    <message>
        <source>❌ Medya motoru başlatılamadı: %1</source>
        <translation>❌ The media engine could not start: %1</translation>
    </message>
    <message>
        <source>%1 eksik</source>
        <extracomment>GStreamer elements that are not installed, and the Debian package (one, or several) that brings them.</extracomment>
        <translation>%1 missing</translation>
    </message>
    <message>
        <source>%1 eksik (%2 paketini kurun)</source>
        <translation>%1 missing (install the %2 package)</translation>
    </message>
    <message>
        <source>%1 eksik (%2 paketlerini kurun)</source>
        <translation>%1 missing (install the packages %2)</translation>
    </message>
</context>
<context>
    <name>HomeScreen</name>
    <message>
        <source>Alıcı (TV / Ekran)</source>
        <translation>Receiver (TV / Display)</translation>
    </message>
    <message>
        <source>Gönderici (Ekran Paylaş)</source>
        <translation>Sender (Share Screen)</translation>
    </message>
</context>
<context>
    <name>IdlePanel</name>
    <message>
        <source>Bu Ekran Alıcı Olarak Hazır</source>
        <translation>This Screen Is Ready to Receive</translation>
    </message>
    <message>
        <source>Gönderen cihazlar ağda bu ekranı otomatik görebilir veya adresi girebilir:</source>
        <translation>Senders on the network can find this screen by themselves, or enter its address:</translation>
    </message>
    <message>
        <source>EŞLEŞME KODU</source>
        <translation>PAIRING CODE</translation>
    </message>
    <message>
        <source>🔄  Yeni Kod Üret</source>
        <translation>🔄  New Code</translation>
    </message>
    <message>
        <source>🛡️  Güvenilen Cihazlar</source>
        <translation>🛡️  Trusted Devices</translation>
    </message>
    <message>
        <source>PIN: %1</source>
        <extracomment>Said by a screen reader: the pairing code, its digits apart (1 2 3 4 5 6).</extracomment>
        <translation>PIN: %1</translation>
    </message>
</context>
<context>
    <name>ReceiverViewState</name>
    <message>
        <source>%1 Kaynak Yayında</source>
        <extracomment>How many senders the grid shows.</extracomment>
        <translation>Live sources: %1</translation>
    </message>
    <message>
        <source>❌ Güvenilen cihaz listesi açılamadı: %1</source>
        <extracomment>%1: why, as the system said it.</extracomment>
        <translation>❌ The list of trusted devices could not be opened: %1</translation>
    </message>
    <message>
        <source>❌ Alıcı sunucusu başlatılamadı: %1 numaralı port kullanılamıyor. Başka bir uygulama bu portu kullanıyor olabilir.</source>
        <extracomment>%1: the port number.</extracomment>
        <translation>❌ The receiver server could not start: port %1 is not available. Another application may be using it.</translation>
    </message>
    <message>
        <source>Cihaz</source>
        <extracomment>The name of a trusted device that declared none.</extracomment>
        <translation>Device</translation>
    </message>
    <message>
        <source>Kaynak (%1)</source>
        <extracomment>The label of a sender&apos;s tile; %1: the sender&apos;s id.</extracomment>
        <translation>Source (%1)</translation>
    </message>
</context>
<context>
    <name>SenderStatsPanel</name>
    <message>
        <source>YAYIN İSTATİSTİKLERİ</source>
        <translation>STREAM STATISTICS</translation>
    </message>
    <message>
        <source>Bağlantı kuruluyor...</source>
        <translation>Connecting...</translation>
    </message>
</context>
<context>
    <name>SenderView</name>
    <message>
        <source>Ekran Paylaş (Gönderici)</source>
        <translation>Share Screen (Sender)</translation>
    </message>
    <message>
        <source>AĞDAKİ CİHAZLAR (OTOMATİK KEŞİF)</source>
        <translation>DEVICES ON THE NETWORK (AUTO-DISCOVERY)</translation>
    </message>
    <message>
        <source>Aranıyor...</source>
        <translation>Searching...</translation>
    </message>
    <message>
        <source>Aynı Wi-Fi ağında açık bir Glimmora alıcısı bekleniyor...</source>
        <translation>Waiting for a Glimmora receiver on the same Wi-Fi network...</translation>
    </message>
    <message>
        <source>Alıcı Adresi (IP:Port)</source>
        <translation>Receiver Address (IP:Port)</translation>
    </message>
    <message>
        <source>Kayıtlı Güvenilen Cihaz (PIN Gerekmez)</source>
        <translation>Saved Trusted Device (No PIN Needed)</translation>
    </message>
    <message>
        <source>Eşleşme PIN Kodu (6 Hane)</source>
        <translation>Pairing PIN (6 Digits)</translation>
    </message>
    <message>
        <source>Cihaz Adı</source>
        <translation>Device Name</translation>
    </message>
    <message>
        <source>Paylaşılacak Ekran / Monitör</source>
        <translation>Screen / Monitor to Share</translation>
    </message>
    <message>
        <source>Ekranları Yenile</source>
        <translation>Refresh Screens</translation>
    </message>
    <message>
        <source>Çoklu Ekran Aktif (%1 Monitör Bulundu)</source>
        <translation>Multiple Screens Active (%1 Monitors Found)</translation>
    </message>
    <message>
        <source>TV veya Tableti 2. Monitör Yapma</source>
        <translation>Use a TV or Tablet as a Second Monitor</translation>
    </message>
    <message>
        <source>Yukarıdaki menüden 2. ekranınızı seçip TV&apos;ye aktarabilirsiniz</source>
        <translation>Pick your second screen in the menu above to send it to the TV</translation>
    </message>
    <message>
        <source>BetterDisplay veya Dummy HDMI ile bağımsız masaüstü oluşturma</source>
        <translation>Create a separate desktop with BetterDisplay or a dummy HDMI plug</translation>
    </message>
    <message>
        <source>Rehber</source>
        <translation>Guide</translation>
    </message>
    <message>
        <source>SES SEÇENEKLERİ</source>
        <translation>SOUND OPTIONS</translation>
    </message>
    <message>
        <source>Medya / Sistem Sesi</source>
        <translation>Media / System Sound</translation>
    </message>
    <message>
        <source>Video, müzik ve oyun sesleri aktarılır</source>
        <translation>Sends the sound of videos, music and games</translation>
    </message>
    <message>
        <source>Mikrofon Sesi</source>
        <translation>Microphone</translation>
    </message>
    <message>
        <source>Kendi konuşmanız ve ortam sesi aktarılır</source>
        <translation>Sends your voice and the room&apos;s sound</translation>
    </message>
    <message>
        <source>YAYIN MODU &amp; SENKRONİZASYON</source>
        <translation>STREAM MODE &amp; SYNC</translation>
    </message>
    <message>
        <source>30 FPS</source>
        <translation>30 FPS</translation>
    </message>
    <message>
        <source>Film / TV Senkron</source>
        <translation>Film / TV Sync</translation>
    </message>
    <message>
        <source>60 FPS</source>
        <translation>60 FPS</translation>
    </message>
    <message>
        <source>Oyun / Akıcı Hız</source>
        <translation>Games / Smooth Motion</translation>
    </message>
    <message>
        <source>Tek Tıkla Yayını Başlat (PIN Yok)</source>
        <translation>Start Streaming in One Click (No PIN)</translation>
    </message>
    <message>
        <source>Yayını Başlat</source>
        <translation>Start Streaming</translation>
    </message>
    <message>
        <source>CANLI SES KONTROLÜ</source>
        <translation>LIVE SOUND CONTROL</translation>
    </message>
    <message>
        <source>Medya Kapalı</source>
        <translation>Media Off</translation>
    </message>
    <message>
        <source>Medya Açık</source>
        <translation>Media On</translation>
    </message>
    <message>
        <source>Mic Kapalı</source>
        <translation>Mic Off</translation>
    </message>
    <message>
        <source>Mic Açık</source>
        <translation>Mic On</translation>
    </message>
    <message>
        <source>Yayını Durdur</source>
        <translation>Stop Streaming</translation>
    </message>
    <message>
        <source>Milisaniye Hassasiyetinde Saat (Gecikme Testi)</source>
        <translation>Millisecond Clock (Latency Test)</translation>
    </message>
    <message>
        <source>Glimmora bu masaüstünde TV için sanal bir 2. ekran açabilir</source>
        <translation>Glimmora can open a virtual second screen for the TV on this desktop</translation>
    </message>
    <message>
        <source>Sanal Ekranı Seç</source>
        <translation>Use Virtual Screen</translation>
    </message>
</context>
<context>
    <name>SenderViewState</name>
    <message>
        <source>🔒 Bu cihazla önceden eşleşildi. PIN girmeden bağlanabilirsiniz!</source>
        <translation>🔒 Already paired with this device. You can connect without a PIN!</translation>
    </message>
    <message>
        <source>Alıcıya bağlanılıyor...</source>
        <translation>Connecting to the receiver...</translation>
    </message>
    <message>
        <source>🔒 Kayıtlı cihaz olarak bağlanılıyor...</source>
        <translation>🔒 Connecting as a saved device...</translation>
    </message>
    <message>
        <source>Doğrulanıyor...</source>
        <translation>Verifying...</translation>
    </message>
    <message>
        <source>Eşleşti! Ekran yakalanıyor...</source>
        <translation>Paired! Capturing the screen...</translation>
    </message>
    <message>
        <source>🔗 Alıcıyla görüntü bağlantısı kuruluyor...</source>
        <translation>🔗 Connecting the picture to the receiver...</translation>
    </message>
    <message>
        <source>🟢 Canlı Yayında</source>
        <translation>🟢 Live</translation>
    </message>
    <message>
        <source>🟢 Canlı Yayında
⚠️ Mikrofon açılamadı</source>
        <translation>🟢 Live
⚠️ The microphone could not be opened</translation>
    </message>
    <message>
        <source>🔄 Yeniden bağlanılıyor…</source>
        <translation>🔄 Reconnecting…</translation>
    </message>
    <message>
        <source>⏹ Yayın durduruldu.</source>
        <translation>⏹ Streaming stopped.</translation>
    </message>
    <message>
        <source>❌ Alıcı yayına yanıt vermedi. Alıcının açık olduğunu kontrol edin.</source>
        <translation>❌ The receiver did not answer the stream. Check that the receiver is running.</translation>
    </message>
    <message>
        <source>❌ Görüntü bağlantısı kurulamadı: ağ, alıcıyla doğrudan bağlantıyı (UDP) engelliyor olabilir.</source>
        <translation>❌ The picture could not connect: the network may block direct connections (UDP) to the receiver.</translation>
    </message>
    <message>
        <source>PIN kodu hatalı!</source>
        <translation>Wrong PIN!</translation>
    </message>
    <message>
        <source>Kayıtlı cihaz süresi doldu. Lütfen PIN ile tekrar bağlanın.</source>
        <translation>The saved device has expired. Please connect again with the PIN.</translation>
    </message>
    <message>
        <source>Oda dolu (en fazla 4 kaynak).</source>
        <translation>The room is full (at most 4 sources).</translation>
    </message>
    <message>
        <source>Çok fazla hatalı deneme! Lütfen 1 dakika bekleyin.</source>
        <translation>Too many wrong attempts! Please wait 1 minute.</translation>
    </message>
    <message>
        <source>Alıcı kapandı.</source>
        <translation>The receiver closed.</translation>
    </message>
    <message>
        <source>PIN eşleşmedi: alıcı bu PIN&apos;i doğrulamadı. Ekrandaki PIN&apos;i kontrol edin.</source>
        <translation>The PIN did not match: the receiver did not confirm this PIN. Check the PIN on its screen.</translation>
    </message>
    <message>
        <source>Alıcının kimliği değişti: PIN ile yeniden eşleştirin</source>
        <translation>The receiver&apos;s identity changed: pair again with the PIN</translation>
    </message>
    <message>
        <source>Alıcı kimliğini kanıtlayamadı; bağlantı kesildi.</source>
        <translation>The receiver could not prove its identity; disconnected.</translation>
    </message>
    <message>
        <source>Alıcı güvenli eşleştirmeyi desteklemiyor: alıcıyı güncelleyin.</source>
        <translation>The receiver does not support secure pairing: update the receiver.</translation>
    </message>
    <message>
        <source>Alıcıya bağlanılamadı. IP adresini ve alıcının açık olduğunu kontrol edin.</source>
        <translation>Could not connect to the receiver. Check the IP address and that the receiver is running.</translation>
    </message>
    <message>
        <source>Alıcı yayını açamadı; paylaşım durduruldu.</source>
        <translation>The receiver could not open the stream; sharing stopped.</translation>
    </message>
    <message>
        <source>Bilinmeyen hata</source>
        <translation>Unknown error</translation>
    </message>
    <message>
        <source>❌ Ekran seçilmedi: paylaşım başlatılmadı.</source>
        <translation>❌ No screen was chosen: sharing did not start.</translation>
    </message>
    <message>
        <source>❌ Bu masaüstünde ekran paylaşımı kullanılamıyor (PipeWire ve ekran paylaşımı portalı gerekli).</source>
        <translation>❌ Screen sharing is not available on this desktop (it needs PipeWire and the screen sharing portal).</translation>
    </message>
    <message>
        <source>Ekran yakalama hatası: %1</source>
        <translation>Screen capture error: %1</translation>
    </message>
    <message>
        <source>bilinmeyen hata</source>
        <translation>unknown error</translation>
    </message>
    <message>
        <source>❌ Yayın kesildi: %1</source>
        <translation>❌ Streaming ended: %1</translation>
    </message>
    <message>
        <source>Lütfen alıcı adresini girin veya listeden seçin.</source>
        <translation>Please enter the receiver&apos;s address or pick it from the list.</translation>
    </message>
    <message>
        <source>Lütfen 6 haneli PIN kodunu girin.</source>
        <translation>Please enter the 6-digit PIN.</translation>
    </message>
    <message>
        <source>❌ Alıcı adresi okunamadı. Örnek: 192.168.1.100:8788</source>
        <translation>❌ The receiver address could not be read. Example: 192.168.1.100:8788</translation>
    </message>
    <message>
        <source>Ekran %1</source>
        <translation>Screen %1</translation>
    </message>
    <message>
        <source>Ekran %1 — %2</source>
        <translation>Screen %1 — %2</translation>
    </message>
    <message>
        <source>Cihaz</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>Telefon/PC</source>
        <translation>Phone/PC</translation>
    </message>
    <message>
        <source>➕ Sanal 2. Ekran (TV)</source>
        <translation>➕ Virtual 2nd Screen (TV)</translation>
    </message>
    <message>
        <source>📺 Sanal 2. Ekran (TV) paylaşılıyor: %1×%2. Pencereleri masaüstünüzün sağındaki yeni ekrana sürükleyin.</source>
        <translation>📺 Sharing the virtual 2nd screen (TV): %1×%2. Drag windows onto the new screen to the right of your desktop.</translation>
    </message>
    <message>
        <source>1. Yukarıdaki listeden &quot;➕ Sanal 2. Ekran (TV)&quot; seçeneğini seçin.
2. Yayını başlatın: Glimmora masaüstünüzün sağına TV&apos;nin boyutunda yeni bir ekran ekler.
3. Pencereleri fareyle sağa, TV ekranına sürükleyin.
4. Yayını durdurduğunuzda sanal ekran kaldırılır.</source>
        <translation>1. Pick &quot;➕ Virtual 2nd Screen (TV)&quot; in the list above.
2. Start the stream: Glimmora adds a new screen of the TV&apos;s size to the right of your desktop.
3. Drag windows with the mouse to the right, onto the TV&apos;s screen.
4. When you stop the stream, the virtual screen is removed.</translation>
    </message>
    <message>
        <source>1. Yukarıdaki listeden &quot;➕ Sanal 2. Ekran (TV)&quot; seçeneğini seçin.
2. Yayını başlatın: sway yeni bir HEADLESS çıkışı açar; ekran seçme penceresinde onu seçin (slurp ile: imleci en sağdaki ekranın sağ kenarının ötesine götürüp tıklayın). Aynı oturumdaki sonraki yayınlar yeniden sormaz.
3. Pencereleri o çıkışa taşıyın (örneğin: swaymsg move container to output HEADLESS-2).
4. Yayını durdurduğunuzda pencereler ana ekrana döner. sway 1.7 çıkışı silemez: oturum kapanana dek ulaşılmaz bir yerde bekler ve sonraki yayında yeniden kullanılır.</source>
        <translation>1. Pick &quot;➕ Virtual 2nd Screen (TV)&quot; in the list above.
2. Start the stream: sway opens a new HEADLESS output; pick it in the screen chooser (with slurp: move the pointer past the right edge of your rightmost screen and click). Later streams in the same session do not ask again.
3. Move windows to that output (for example: swaymsg move container to output HEADLESS-2).
4. When you stop the stream, the windows come back to the main screen. sway 1.7 cannot delete the output: it waits out of reach until you log out, and the next stream uses it again.</translation>
    </message>
    <message>
        <source>1. Yukarıdaki listeden &quot;➕ Sanal 2. Ekran (TV)&quot; seçeneğini seçin.
2. Yayını başlatın ve masaüstünün açtığı pencerede &quot;Sanal monitör&quot; (GNOME) veya &quot;New Virtual Output&quot; (KDE Plasma) seçeneğini seçin.
3. Pencereleri yeni ekrana sürükleyin.
4. Yayını durdurduğunuzda masaüstü sanal ekranı kaldırır.</source>
        <translation>1. Pick &quot;➕ Virtual 2nd Screen (TV)&quot; in the list above.
2. Start the stream and choose &quot;Virtual monitor&quot; (GNOME) or &quot;New Virtual Output&quot; (KDE Plasma) in the desktop&apos;s dialog.
3. Drag windows onto the new screen.
4. When you stop the stream, the desktop removes the virtual screen.</translation>
    </message>
    <message>
        <source>GNOME&apos;un X11 oturumu, programların açtığı ekranları tanımıyor. GNOME&apos;un Wayland oturumunda (GNOME 43 ve sonrası) sanal monitör kullanılabilir.</source>
        <translation>GNOME&apos;s X11 session does not accept screens that programs open. GNOME&apos;s Wayland session (GNOME 43 and later) offers a virtual monitor.</translation>
    </message>
    <message>
        <source>Bu X sunucusu sanal ekranları (RandR 1.5) desteklemiyor.</source>
        <translation>This X server does not support virtual screens (RandR 1.5).</translation>
    </message>
    <message>
        <source>X ekranı daha fazla büyüyemiyor: X sunucusunun izin verdiği en büyük boyuta ulaşıldı.</source>
        <translation>The X screen cannot grow any further: it has reached the largest size the X server allows.</translation>
    </message>
    <message>
        <source>Bu masaüstü sanal ekran açmayı desteklemiyor. X11 oturumları, sway, GNOME 43+ (Wayland) ve KDE Plasma 5.27+ (Wayland) destekler.</source>
        <translation>This desktop cannot open a virtual screen. X11 sessions, sway, GNOME 43+ (Wayland) and KDE Plasma 5.27+ (Wayland) can.</translation>
    </message>
    <message>
        <source>Glimmora bu oturumda ekran yakalayamıyor.</source>
        <translation>Glimmora cannot capture a screen in this session.</translation>
    </message>
    <message>
        <source>Bunun yerine bir Dummy HDMI fişi takın ve sistem ayarlarından ekranları genişletin; sonra &quot;Ekranları Yenile&quot; butonuna basıp yeni ekranı seçin.</source>
        <translation>Instead, plug in a dummy HDMI plug and extend the displays in the system settings; then press &quot;Refresh Screens&quot; and pick the new screen.</translation>
    </message>
    <message>
        <source>Sanal 2. Ekran (TV) kaldırıldı.</source>
        <translation>The virtual 2nd screen (TV) was removed.</translation>
    </message>
    <message>
        <source>Sanal 2. Ekran (TV) bırakıldı: pencereleri ana ekrana döndü.</source>
        <translation>The virtual 2nd screen (TV) was set aside: its windows are back on the main screen.</translation>
    </message>
</context>
<context>
    <name>StreamStatsModel</name>
    <message>
        <source>%1 Mbit/s</source>
        <translation>%1 Mbit/s</translation>
    </message>
    <message>
        <source>%1 ms</source>
        <translation>%1 ms</translation>
    </message>
    <message>
        <source>%%1</source>
        <extracomment>A percentage; Turkish puts the sign first (%1,5).</extracomment>
        <translation>%1%</translation>
    </message>
    <message>
        <source>%1 · %2 fps</source>
        <extracomment>A picture&apos;s size and its frames per second: 1920×1080 · 30,0 fps.</extracomment>
        <translation>%1 · %2 fps</translation>
    </message>
    <message>
        <source>%1 (toplam %2)</source>
        <translation>%1 (%2 in all)</translation>
    </message>
    <message>
        <source>Çözünürlük</source>
        <translation>Resolution</translation>
    </message>
    <message>
        <source>Alınan bit hızı</source>
        <translation>Received bit rate</translation>
    </message>
    <message>
        <source>Kayıp paket</source>
        <translation>Packets lost</translation>
    </message>
    <message>
        <source>Yeniden gönderim</source>
        <translation>Retransmissions</translation>
    </message>
    <message>
        <source>%1 paket · %2 NACK</source>
        <translation>%1 packets · %2 NACKs</translation>
    </message>
    <message>
        <source>Gidiş-dönüş (RTT)</source>
        <translation>Round trip (RTT)</translation>
    </message>
    <message>
        <source>Titreşim tamponu</source>
        <translation>Jitter buffer</translation>
    </message>
    <message>
        <source>Çözme süresi</source>
        <translation>Decode time</translation>
    </message>
    <message>
        <source>Kodek · çözücü</source>
        <translation>Codec · decoder</translation>
    </message>
    <message>
        <source>0 (tam boy)</source>
        <extracomment>The encoder&apos;s picture at its full size: no scaling step.</extracomment>
        <translation>0 (full size)</translation>
    </message>
    <message>
        <source>Hedef / gönderilen</source>
        <translation>Target / sent</translation>
    </message>
    <message>
        <source>Gönderilen</source>
        <translation>Sent</translation>
    </message>
    <message>
        <source>Kodlayıcı</source>
        <translation>Encoder</translation>
    </message>
    <message>
        <source>Alıcıdaki kayıp</source>
        <translation>Loss at the receiver</translation>
    </message>
    <message>
        <source>Yeniden gönderilen</source>
        <translation>Resent</translation>
    </message>
    <message>
        <source>%1 paket · %2 anahtar kare isteği</source>
        <translation>%1 packets · %2 keyframe requests</translation>
    </message>
    <message>
        <source>Çözünürlük adımı</source>
        <translation>Resolution step</translation>
    </message>
</context>
<context>
    <name>TileCell</name>
    <message>
        <source>⚠️ Bağlantı kurulamadı</source>
        <translation>⚠️ Could not connect</translation>
    </message>
    <message>
        <source>⚠️ Görüntü kesildi</source>
        <translation>⚠️ Picture lost</translation>
    </message>
    <message>
        <source>Ağ, gönderen cihazla doğrudan bağlantıya (UDP) izin vermiyor olabilir.</source>
        <translation>The network may not allow a direct connection (UDP) with the sender.</translation>
    </message>
    <message>
        <source>Gönderen cihazla bağlantı koptu.</source>
        <translation>The connection to the sender was lost.</translation>
    </message>
    <message>
        <source>🔄 Yeniden bağlanılıyor…</source>
        <translation>🔄 Reconnecting…</translation>
    </message>
    <message>
        <source>%%1</source>
        <extracomment>A volume in percent; Turkish writes the sign first (%80).</extracomment>
        <translation>%1%</translation>
    </message>
    <message>
        <source>Ses Seviyesi (Tıkla: Değiştir)</source>
        <translation>Volume (Click to Change)</translation>
    </message>
    <message>
        <source>Sesi Aç</source>
        <translation>Unmute</translation>
    </message>
    <message>
        <source>Sesi Kapat</source>
        <translation>Mute</translation>
    </message>
    <message>
        <source>İstatistikler (I)</source>
        <translation>Statistics (I)</translation>
    </message>
    <message>
        <source>Tam Ekran Yap</source>
        <translation>Full Screen</translation>
    </message>
    <message>
        <source>%1, %2</source>
        <extracomment>What a screen reader says for a tile: the sender, then its sound state.</extracomment>
        <translation>%1, %2</translation>
    </message>
    <message>
        <source>Enter: tam ekran, M: sesi aç veya kapat, + ve −: ses seviyesi, I: istatistikler</source>
        <translation>Enter: full screen, M: mute or unmute, + and −: volume, I: statistics</translation>
    </message>
    <message>
        <source>Enter: tam ekran, I: istatistikler</source>
        <translation>Enter: full screen, I: statistics</translation>
    </message>
    <message>
        <source>Ses seviyesi %1</source>
        <extracomment>Said by a screen reader: %1 is the volume as the button shows it (%80).</extracomment>
        <translation>Volume %1</translation>
    </message>
</context>
<context>
    <name>TrustedDevicesDialog</name>
    <message>
        <source>🔒 Güvenilen Cihazlar</source>
        <translation>🔒 Trusted Devices</translation>
    </message>
    <message>
        <source>Henüz kayıtlı güvenilen cihaz yok.</source>
        <translation>No trusted devices saved yet.</translation>
    </message>
    <message>
        <source>Kapat</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Kaldır</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>Kaldır: %1</source>
        <extracomment>Said by a screen reader: the button that removes the device %1.</extracomment>
        <translation>Remove: %1</translation>
    </message>
</context>
<context>
    <name>TrustedDevicesModel</name>
    <message>
        <source>Cihaz</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>Token: %1...</source>
        <extracomment>A trusted device&apos;s line under its name: the first characters of its token.</extracomment>
        <translation>Token: %1...</translation>
    </message>
</context>
<context>
    <name>VirtualDisplayGuide</name>
    <message>
        <source>🖥️ 2. Monitör Yapma Rehberi</source>
        <translation>🖥️ Second Monitor Guide</translation>
    </message>
    <message>
        <source>Televizyonu veya tableti ana ekranınızı aynalamak yerine tamamen bağımsız bir 2. monitör olarak kullanabilirsiniz:</source>
        <translation>Instead of mirroring your main screen, you can use the TV or tablet as a fully separate second monitor:</translation>
    </message>
    <message>
        <source>Bu bilgisayarda bulunan ekranlar:</source>
        <translation>Screens on this computer:</translation>
    </message>
    <message>
        <source>🪟 Windows 10 / 11:</source>
        <translation>🪟 Windows 10 / 11:</translation>
    </message>
    <message>
        <source>1. Açık kaynaklı Virtual Display Driver (IddCx VDD) ile sanal bir ekran açın (veya 2. fiziksel monitörünüzü bağlayın).</source>
        <translation>1. Add a virtual screen with the open-source Virtual Display Driver (IddCx VDD) (or connect a second physical monitor).</translation>
    </message>
    <message>
        <source>2. Windows Ayarları -&gt; Sistem -&gt; Ekran -&gt; &quot;Bu ekranları genişlet&quot; (Extend) seçeneğini seçin.</source>
        <translation>2. In Windows Settings -&gt; System -&gt; Display, choose &quot;Extend these displays&quot;.</translation>
    </message>
    <message>
        <source>3. Glimmora üzerindeki &quot;Ekranları Yenile&quot; butonuna basın ve listeden &quot;Ekran 2&quot;yi seçin.</source>
        <translation>3. Press &quot;Refresh Screens&quot; in Glimmora and pick &quot;Screen 2&quot; in the list.</translation>
    </message>
    <message>
        <source>4. TV&apos;ye yayını başlatın! Artık TV&apos;niz bağımsız 2. ekranınızdır.</source>
        <translation>4. Start streaming to the TV! Your TV is now a separate second screen.</translation>
    </message>
    <message>
        <source>🍎 macOS (Mac):</source>
        <translation>🍎 macOS (Mac):</translation>
    </message>
    <message>
        <source>1. Ücretsiz BetterDisplay veya FluffyDisplay uygulamasını açın ve &quot;Create Virtual Screen&quot; deyin (veya Mac&apos;inize donanımsal bir Dummy HDMI fişi takın).</source>
        <translation>1. Open the free BetterDisplay or FluffyDisplay app and choose &quot;Create Virtual Screen&quot; (or plug a dummy HDMI adapter into your Mac).</translation>
    </message>
    <message>
        <source>2. macOS anında yeni bir genişletilmiş masaüstü oluşturacaktır.</source>
        <translation>2. macOS at once makes a new extended desktop.</translation>
    </message>
    <message>
        <source>3. Glimmora bu ekranı doğrudan algılayıp yukarıdaki listede &quot;Ekran 2&quot; olarak gösterir.</source>
        <translation>3. Glimmora finds this screen by itself and lists it above as &quot;Screen 2&quot;.</translation>
    </message>
    <message>
        <source>4. Ekran 2&apos;yi seçip TV&apos;ye yayını başlatın!</source>
        <translation>4. Pick Screen 2 and start streaming to the TV!</translation>
    </message>
    <message>
        <source>Anladım</source>
        <translation>Got It</translation>
    </message>
    <message>
        <source>🐧 Linux:</source>
        <translation>🐧 Linux:</translation>
    </message>
</context>
</TS>
